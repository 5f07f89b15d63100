// veltrano-testhost: the web mode for end-to-end tests, which may point the model providers
// at local stand-ins.
//   veltrano-testhost [--port N] [--provider-base NAME=URL]...

#include <cstdio>

#include "shell/web/cli.h"

int main(int argc, char** argv) {
  using namespace veltrano;
  auto parsed = shell::web::ParseCommandLine(argc, argv, /*allow_provider_base=*/true);
  if (!parsed) {
    std::fprintf(stderr, "veltrano-testhost: %s\nusage: veltrano-testhost [--port N] [--provider-base NAME=URL]...\n",
                 parsed.error().message().c_str());
    return 2;
  }
  return shell::web::RunApp(parsed.value());
}
