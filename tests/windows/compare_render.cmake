# Renders the same photo with the same settings through the Linux build
# (native) and the Windows build (under Wine) of qorfx-host and the plug-in,
# with the host's simulated time sent each frame, and compares the PAM files byte
# for byte. "Whole Frame": the network's timing plays no part, so the frames
# are fully determined by the photo, the settings and the clock.
file(MAKE_DIRECTORY ${OUT})
set(settings --frames 10 --set "Person=Whole Frame" --set Ink=Green --set Paper=Black --set Flicker=0.5)
execute_process(COMMAND ${LINUX_HOST} render ${LINUX_PLUGIN} ${PHOTO} ${OUT}/linux.pam ${settings}
  RESULT_VARIABLE linux_rc)
execute_process(COMMAND ${WINE} ${WINDOWS_HOST} render ${WINDOWS_PLUGIN} ${PHOTO} ${OUT}/windows.pam ${settings}
  RESULT_VARIABLE windows_rc)
if(NOT linux_rc EQUAL 0 OR NOT windows_rc EQUAL 0)
  message(FATAL_ERROR "render failed: linux ${linux_rc}, windows ${windows_rc}")
endif()
file(SIZE ${OUT}/linux.pam linux_size)
file(SIZE ${OUT}/windows.pam windows_size)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/linux.pam ${OUT}/windows.pam
  RESULT_VARIABLE differ)
if(differ)
  # How many bytes differ, for the log.
  execute_process(COMMAND sh -c "cmp -l \"$0\" \"$1\" | wc -l" ${OUT}/linux.pam ${OUT}/windows.pam
    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(FATAL_ERROR "Windows render differs from Linux: ${count} of ${linux_size} bytes "
                      "(sizes ${linux_size} / ${windows_size}); see ${OUT}")
endif()
message(STATUS "Windows and Linux renders identical (${linux_size} bytes)")
