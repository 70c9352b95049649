# Runs PROGRAM (under RUNNER) and passes when it exits with CODE.
execute_process(COMMAND ${RUNNER} ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL CODE)
  message(FATAL_ERROR "exit code ${rc}, expected ${CODE}:\n${out}${err}")
endif()
