# Dependencies of the macOS build (cross-built on Linux with Zig's clang and
# linked with LLVM's Mach-O linker; scripts/build-macos.sh sets it up), with
# the names the Linux build gets from find_package:
#   OpenGL::OpenGL  nothing: the plug-in links no framework; GLEW and
#                   src/ffgl/gl11_forwarding.cpp look the OpenGL framework's
#                   entry points up at run time (dlopen + dlsym)
#   OpenGL::EGL     nothing (no EGL on macOS)
#   GLEW::GLEW      GLEW compiled in statically from its source package
#                   (FX_GLEW_SOURCE_DIR; scripts/fetch-glew-source.sh)
#   Threads::Threads nothing: threads are part of libSystem
# Only the plug-in is built for macOS: no tools, tests or benchmarks (the
# checks of tests/macos read the finished bundle on Linux).
set(FX_GLEW_SOURCE_DIR "" CACHE PATH "Unpacked GLEW source (with src/glew.c and LICENSE.txt)")
if(NOT EXISTS "${FX_GLEW_SOURCE_DIR}/src/glew.c")
  message(FATAL_ERROR "The macOS build compiles GLEW in: set FX_GLEW_SOURCE_DIR to an unpacked "
                      "GLEW source (scripts/fetch-glew-source.sh DIR puts Debian's in DIR/glew)")
endif()
add_library(fx_glew STATIC ${FX_GLEW_SOURCE_DIR}/src/glew.c)
target_include_directories(fx_glew SYSTEM PUBLIC ${FX_GLEW_SOURCE_DIR}/include)
target_compile_definitions(fx_glew PUBLIC GLEW_STATIC GLEW_NO_GLU)
# Generated code: its warnings are not ours.
target_compile_options(fx_glew PRIVATE -w)
add_library(GLEW::GLEW ALIAS fx_glew)
set(FX_GLEW_LICENSE ${FX_GLEW_SOURCE_DIR}/LICENSE.txt CACHE INTERNAL "")

add_library(OpenGL::OpenGL INTERFACE IMPORTED)
add_library(OpenGL::EGL INTERFACE IMPORTED)
add_library(Threads::Threads INTERFACE IMPORTED)

# The Mach-O link: LLVM's ld64 with an exported-symbols list (Zig 0.11's own
# Mach-O linker refuses one, and would export every libc++ symbol), Zig's
# libc++, libc++abi and compiler-rt for the target (FX_MACOS_RUNTIME_LIBS,
# found by scripts/build-macos.sh) and the libSystem stub of macOS 11.
set(FX_MACOS_LD64 "" CACHE FILEPATH "LLVM's Mach-O linker (ld64.lld)")
set(FX_MACOS_RUNTIME_LIBS "" CACHE STRING "Static libc++, libc++abi and compiler-rt for the target")
set(FX_MACOS_LIBSYSTEM "" CACHE FILEPATH "The libSystem link stub (libSystem.11.tbd)")
set(FX_MACOS_MIN_VERSION 11.0 CACHE INTERNAL "")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm64")
  set(FX_MACOS_ARCH arm64)
else()
  set(FX_MACOS_ARCH x86_64)
endif()
foreach(f ${FX_MACOS_LD64} ${FX_MACOS_RUNTIME_LIBS} ${FX_MACOS_LIBSYSTEM})
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "macOS link input missing: '${f}' (scripts/build-macos.sh sets "
                        "FX_MACOS_LD64, FX_MACOS_RUNTIME_LIBS and FX_MACOS_LIBSYSTEM)")
  endif()
endforeach()
string(REPLACE ";" " " runtime_libs "${FX_MACOS_RUNTIME_LIBS}")
# A loadable bundle (MH_BUNDLE), as hosts load FFGL plug-ins through CFBundle;
# unused code dropped; no debug map (-S: the objects' paths stay out of the
# file); every symbol resolved now against libSystem.
set(CMAKE_CXX_CREATE_SHARED_MODULE
    "${FX_MACOS_LD64} -arch ${FX_MACOS_ARCH} -bundle -platform_version macos ${FX_MACOS_MIN_VERSION} ${FX_MACOS_MIN_VERSION} -dead_strip -S <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${runtime_libs} ${FX_MACOS_LIBSYSTEM}")

# The bundle's Info.plist (scripts/build-macos.sh puts it into the bundle).
configure_file(${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in ${PROJECT_BINARY_DIR}/Info.plist @ONLY)
