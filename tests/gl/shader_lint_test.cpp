// Every shader the plug-in compiles, checked with the Khronos reference
// compiler (glslangValidator) as GLSL 4.10 core: any error or warning fails.
// Drivers differ in what they accept; the reference compiler is the common
// ground. Also a few constructs that compile everywhere but behave
// differently between compilers are kept out of the sources.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "fx/pass_effect.h"
#include "gl/shader_sources.h"
#include "host/effect_info.h"
#include "host/fx_plugin.h"
#include "subject/subject.h"

namespace {

struct Shader {
  std::string name;
  std::string stage;  // glslangValidator's file suffix: vert, frag
  std::string source;
};

std::vector<Shader> shippedShaders() {
  std::vector<Shader> shaders;
  shaders.push_back({"fullscreen", "vert", fx::kFullscreenVertexShader});
  shaders.push_back({"copy", "frag", fx::buildFragmentSource(fx::kCopyBody)});
  shaders.push_back({"subject-down", "frag", fx::buildFragmentSource(fx::kSubjectDownBody)});
  shaders.push_back({"subject-refine", "frag", fx::buildFragmentSource(fx::kSubjectRefineBody)});
  shaders.push_back({"subject-alpha", "frag", fx::buildFragmentSource(fx::kSubjectAlphaBody)});
  std::unique_ptr<fx::Effect> look(fx::kEffectInfo.create());
  const auto* pass = dynamic_cast<const fx::PassEffect*>(look.get());
  if (pass) shaders.push_back({"look", "frag", fx::buildLookSource(pass->body)});
  return shaders;
}

// Runs glslangValidator on the source; its whole output and exit status.
bool validate(const Shader& shader, std::string* output, int* status) {
  char dir[] = "/tmp/fx_glsl_XXXXXX";
  if (!mkdtemp(dir)) return false;
  const std::string path = std::string(dir) + "/" + shader.name + "." + shader.stage;
  {
    std::ofstream out(path);
    out << shader.source;
  }
  const std::string command = std::string(FX_GLSLANG_VALIDATOR) + " \"" + path + "\" 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::array<char, 512> chunk{};
  size_t n = 0;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output->append(chunk.data(), n);
  *status = pclose(pipe);
  std::remove(path.c_str());
  rmdir(dir);
  return true;
}

TEST(ShaderLint, ReferenceCompilerReportsNothing) {
  ASSERT_EQ(access(FX_GLSLANG_VALIDATOR, X_OK), 0)
      << "glslangValidator not found (Debian package glslang-tools)";
  const std::vector<Shader> shaders = shippedShaders();
  ASSERT_EQ(shaders.size(), 6u);
  for (const Shader& shader : shaders) {
    SCOPED_TRACE(shader.name);
    ASSERT_EQ(shader.source.rfind("#version 410 core\n", 0), 0u);
    std::string output;
    int status = -1;
    ASSERT_TRUE(validate(shader, &output, &status));
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
  }
}

// The validator itself is listened to: a shader with an error fails.
TEST(ShaderLint, ReferenceCompilerCatchesAnError) {
  std::string output;
  int status = -1;
  ASSERT_TRUE(validate({"broken", "frag", "#version 410 core\nout vec4 f;\nvoid main() { f = 1; }\n"},
                       &output, &status));
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("ERROR"), std::string::npos) << output;
}

// Constructs the reference compiler accepts that compilers treat
// differently: isnan/isinf may be folded to false; a local named after a
// built-in function hides it; a float truncated to an integer index can be a
// few ULP short of the whole number.
TEST(ShaderLint, NoConstructsThatDifferBetweenCompilers) {
  const struct {
    const char* what;
    const char* pattern;
  } rules[] = {
      {"isnan/isinf (may be folded to false)", R"(\bis(nan|inf)\s*\()"},
      {"a variable named after a built-in function",
       R"(\b(float|int|uint|bool|[iub]?vec[234])\s+(step|mix|min|max|clamp|floor|ceil|fract|mod|length|distance|dot|cross|normalize|smoothstep|abs|sign|exp|exp2|log|log2|pow|sqrt|texture|sin|cos)\s*[=;,)])"},
      {"an integer from a float power of two", R"(\bint\s*\([^;]*\bexp2\b)"},
      {"an integer from a float division", R"(\bint\s*\(\s*[A-Za-z0-9_.]+\s*/)"},
  };
  for (const Shader& shader : shippedShaders()) {
    for (const auto& rule : rules) {
      const std::regex pattern(rule.pattern);
      std::smatch match;
      EXPECT_FALSE(std::regex_search(shader.source, match, pattern))
          << shader.name << ": " << rule.what << ": " << match.str();
    }
  }
}

}  // namespace
