// qorfx-host: drives an FFGL 2 plug-in headlessly.
//   qorfx-host info PLUGIN.so   identity and every parameter as a host reads them
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"

namespace {

const char* typeName(uint32_t type) {
  switch (type) {
    case 0: return "boolean";
    case 1: return "event";
    case 10: return "standard";
    case 11: return "option";
    case 13: return "integer";
    case 14: return "file";
    case 100: return "text";
    default: return "other";
  }
}

int usage() {
  std::fprintf(stderr, "usage: qorfx-host info PLUGIN.so\n");
  return 2;
}

int info(const char* path) {
  fxhost::Plugin plugin;
  std::string error;
  if (!plugin.load(path, &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, error.c_str());
    return 1;
  }
  const fxhost::PluginIdentity id = plugin.info();
  std::printf("name:        %s\n", id.name.c_str());
  std::printf("code:        %s\n", id.code.c_str());
  std::printf("FFGL API:    %u.%u\n", id.apiMajor, id.apiMinor);
  std::printf("version:     %u.%u\n", id.versionMajor, id.versionMinor);
  std::printf("type:        %s\n", id.type == 0 ? "effect" : id.type == 1 ? "source" : "mixer");
  std::printf("description: %s\n", id.description.c_str());
  std::printf("about:       %s\n", id.about.c_str());
  const auto params = plugin.params();
  std::printf("parameters:  %zu\n", params.size());
  for (const fxhost::ParamInfo& p : params) {
    std::printf("  %2u  %-10s %-8s default %-5g group %-7s", p.index, p.name.c_str(),
                typeName(p.type), p.defaultValue, p.group.c_str());
    if (!p.options.empty()) {
      std::printf(" options");
      for (size_t j = 0; j < p.options.size(); ++j)
        std::printf("%s%s", j ? " | " : " ", p.options[j].c_str());
    }
    std::printf("\n");
  }
  for (const std::string& line : plugin.lines()) std::printf("log: %s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "info") == 0) return info(argv[2]);
  return usage();
}
