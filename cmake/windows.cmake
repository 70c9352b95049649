# Dependencies of the Windows build, with the names the Linux build gets from
# find_package, so the targets link the same way on both:
#   OpenGL::OpenGL  opengl32 (the host's GL; WGL for the headless host)
#   OpenGL::EGL     nothing (no EGL on Windows; the headless host uses WGL)
#   GLEW::GLEW      GLEW compiled in statically from its source package
#                   (FX_GLEW_SOURCE_DIR; scripts/fetch-glew-source.sh)
#   Threads::Threads
# and GoogleTest built from Debian's source (/usr/src/googletest) when the
# tests are on.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

set(FX_GLEW_SOURCE_DIR "" CACHE PATH "Unpacked GLEW source (with src/glew.c and LICENSE.txt)")
if(NOT EXISTS "${FX_GLEW_SOURCE_DIR}/src/glew.c")
  message(FATAL_ERROR "The Windows build compiles GLEW in: set FX_GLEW_SOURCE_DIR to an unpacked "
                      "GLEW source (scripts/fetch-glew-source.sh DIR puts Debian's in DIR/glew)")
endif()
add_library(fx_glew STATIC ${FX_GLEW_SOURCE_DIR}/src/glew.c)
target_include_directories(fx_glew SYSTEM PUBLIC ${FX_GLEW_SOURCE_DIR}/include)
target_compile_definitions(fx_glew PUBLIC GLEW_STATIC GLEW_NO_GLU)
target_link_libraries(fx_glew PUBLIC opengl32)
# Generated code: its warnings are not ours.
target_compile_options(fx_glew PRIVATE -w)
set_target_properties(fx_glew PROPERTIES POSITION_INDEPENDENT_CODE OFF)
add_library(GLEW::GLEW ALIAS fx_glew)
set(FX_GLEW_LICENSE ${FX_GLEW_SOURCE_DIR}/LICENSE.txt CACHE INTERNAL "")

add_library(OpenGL::OpenGL INTERFACE IMPORTED)
set_target_properties(OpenGL::OpenGL PROPERTIES INTERFACE_LINK_LIBRARIES "opengl32;gdi32;user32")
add_library(OpenGL::EGL INTERFACE IMPORTED)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

if(FX_BUILD_TESTS)
  set(FX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${FX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
