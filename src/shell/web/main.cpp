// veltrano-web: the program for machines without a display. Serves the page and the bridge
// on 127.0.0.1 and prints the page's address (with its access token) as its first line.
//   veltrano-web [--port N]

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "base/log.h"
#include "shell/web/cli.h"
#include "shell/web/web_shell.h"

int main(int argc, char** argv) {
  using namespace veltrano;
  shell::web::CommandLine cli;
  if (auto parsed = shell::web::ParseCommandLine(argc, argv, /*allow_provider_base=*/false); parsed) {
    cli = std::move(parsed).value();
  } else {
    std::fprintf(stderr, "veltrano-web: %s\nusage: veltrano-web [--port N]\n", parsed.error().message().c_str());
    return 2;
  }
  return shell::web::RunApp(cli);
}
