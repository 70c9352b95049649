// The folders and files a test or benchmark program opens. Their values are
// compiled into a source generated for each program (fx_program_paths in
// cmake/program_paths.cmake), not into the sources that use them, so that
// those compile the same in every clone and build folder.
#pragma once

namespace fxtest {

// The value the program was given under `name`; aborts when it has none.
const char* programPath(const char* name);

}  // namespace fxtest

#define FX_SOURCE_DIR ::fxtest::programPath("FX_SOURCE_DIR")
#define FX_BINARY_DIR ::fxtest::programPath("FX_BINARY_DIR")
#define FX_PLUGIN_PATH ::fxtest::programPath("FX_PLUGIN_PATH")
#define FX_MASK_LOOK_PATH ::fxtest::programPath("FX_MASK_LOOK_PATH")
#define FX_FACE_LOOK_PATH ::fxtest::programPath("FX_FACE_LOOK_PATH")
#define FX_PROBE_LOOK_PATH ::fxtest::programPath("FX_PROBE_LOOK_PATH")
#define FX_TEST_LOOK_PATH ::fxtest::programPath("FX_TEST_LOOK_PATH")
#define FX_TEST_LOOK_FAILING_PATH ::fxtest::programPath("FX_TEST_LOOK_FAILING_PATH")
#define SDK_STYLE_MIXER_PATH ::fxtest::programPath("SDK_STYLE_MIXER_PATH")
#define QORFX_HOST_PATH ::fxtest::programPath("QORFX_HOST_PATH")
