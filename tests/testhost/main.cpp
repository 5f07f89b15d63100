// veltrano-testhost: the web mode for end-to-end tests, which may point the model providers
// at local stand-ins.
//   veltrano-testhost [--port N] [--provider-base NAME=URL]...

#include <cstdio>

#include "app/web_mode.h"

int main(int argc, char** argv) {
  using namespace veltrano;
  auto parsed = app::ParseWebCommandLine(argc, argv, app::ProviderBaseOption::kAccepted);
  if (!parsed) {
    std::fprintf(stderr, "veltrano-testhost: %s\nusage: veltrano-testhost [--port N] [--provider-base NAME=URL]...\n",
                 parsed.error().message().c_str());
    return 2;
  }
  return app::RunWebMode(parsed.value());
}
