// veltrano-web: the program for machines without a display. Serves the page and the bridge
// on 127.0.0.1 and prints the page's address (with its access token) as its first line.
//   veltrano-web [--port N] | --help | --version

#include <cstdio>
#include <string>

#include "app/program_info.h"
#include "app/web_mode.h"

int main(int argc, char** argv) {
  using namespace veltrano;
  auto parsed = app::ParseWebCommandLine(argc, argv, app::ProviderBaseOption::kRefused);
  if (!parsed) {
    std::fprintf(stderr, "veltrano-web: %s\nTry 'veltrano-web --help' for more information.\n",
                 parsed.error().message().c_str());
    return 2;
  }
  if (int status = app::AnswerCommandAction(parsed->action, "veltrano-web", app::WebHelpText()); status >= 0) {
    return status;
  }
  return app::RunWebMode(parsed.value());
}
