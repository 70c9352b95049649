# Runs the atlas generator into the build folder and compares its output with
# the committed table: a change of generator, font or FreeType shows up here.
execute_process(COMMAND "${GENERATOR}" "${OUT}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "atlasgen failed (${rc}): ${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}" "${COMMITTED}" RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${OUT} differs from ${COMMITTED}; rerun scripts/gen-atlas.sh and review")
endif()
