# Packs the release archive with CPack, unpacks it into a fresh folder, checks
# what it holds, and has the headless host load the plug-in from there: its
# identity (info) and one rendered frame.
#   -DCPACK=... -DBUILD=<build dir> -DARCHIVE=<file name> -DPLUGIN=<plug-in file name>
#   -DHOST=<qorfx-host> [-DRUNNER=wine] -DPHOTO=<ppm> [-DLICENSES="A.txt;B.txt"]
set(out ${BUILD}/archive-test)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out}/unpacked)
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${out}/packages
  WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0 OR NOT EXISTS ${out}/packages/${ARCHIVE})
  message(FATAL_ERROR "cpack did not make ${ARCHIVE}:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${out}/packages/${ARCHIVE}
  WORKING_DIRECTORY ${out}/unpacked RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ARCHIVE}")
endif()
string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" top ${ARCHIVE})
set(dir ${out}/unpacked/${top})
foreach(f ${PLUGIN} README.txt NOTICE LICENSES/Apache-2.0.txt ${LICENSES})
  if(NOT EXISTS ${dir}/${f})
    message(FATAL_ERROR "${ARCHIVE} has no ${top}/${f}")
  endif()
endforeach()

execute_process(COMMAND ${RUNNER} ${HOST} info ${dir}/${PLUGIN}
  RESULT_VARIABLE rc OUTPUT_VARIABLE info ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT info MATCHES "name: +Qor FX ASCII")
  message(FATAL_ERROR "the unpacked plug-in did not load (${rc}):\n${info}${err}")
endif()
execute_process(COMMAND ${RUNNER} ${HOST} render ${dir}/${PLUGIN} ${PHOTO} ${out}/frame.pam
  --frames 3 --set "Person=Whole Frame"
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(SIZE ${out}/frame.pam size)
if(NOT rc EQUAL 0 OR size LESS 1000)
  message(FATAL_ERROR "the unpacked plug-in did not render (${rc}):\n${log}")
endif()
message(STATUS "${ARCHIVE}: unpacked, loaded and rendered")
