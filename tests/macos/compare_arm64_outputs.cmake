# The networks' outputs on the fixture inputs from the arm64 plain path
# (tools/nnoutputs built for Linux aarch64 with the bundle's compiler and
# flags, run under qemu-user) and from the x86_64 Linux build, compared bit
# for bit. The arm64 program has only the plain variant; each of its files is
# compared with the Linux build's file of the same name.
#   -DQEMU=qemu-aarch64 -DARM64_TOOL=... -DLINUX_TOOL=... -DFIXTURES=... -DOUT=...
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/linux ${OUT}/arm64)
execute_process(COMMAND ${LINUX_TOOL} ${FIXTURES} ${OUT}/linux RESULT_VARIABLE linux_rc OUTPUT_QUIET)
execute_process(COMMAND ${QEMU} ${ARM64_TOOL} ${FIXTURES} ${OUT}/arm64 RESULT_VARIABLE arm64_rc
  OUTPUT_QUIET TIMEOUT 600)
if(NOT linux_rc EQUAL 0 OR NOT arm64_rc EQUAL 0)
  message(FATAL_ERROR "nn-outputs failed: linux ${linux_rc}, arm64 under qemu ${arm64_rc}")
endif()
file(GLOB arm64_outputs RELATIVE ${OUT}/arm64 ${OUT}/arm64/*.f32)
file(GLOB linux_plain RELATIVE ${OUT}/linux ${OUT}/linux/plain_*.f32)
list(LENGTH arm64_outputs count)
if(count EQUAL 0 OR NOT arm64_outputs STREQUAL linux_plain)
  message(FATAL_ERROR "different output files:\n arm64: ${arm64_outputs}\n linux plain: ${linux_plain}")
endif()
set(different "")
foreach(f ${arm64_outputs})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/arm64/${f} ${OUT}/linux/${f}
    RESULT_VARIABLE differ)
  if(differ)
    list(APPEND different ${f})
  endif()
endforeach()
if(different)
  message(FATAL_ERROR "arm64 network outputs differ from x86_64 Linux: ${different}")
endif()
message(STATUS "${count} network outputs of the arm64 plain path bit-identical to x86_64 Linux")
