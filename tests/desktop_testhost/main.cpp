// veltrano-desktop-testhost: the desktop program with test scripts run inside its page, so
// the desktop smoke test can see what the page may and may not do in the real WebKitGTK,
// and drive a chat against the stand-in model provider.
//   veltrano-desktop-testhost [--provider-base NAME=URL]... SCRIPT_FILE...

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "app/app.h"
#include "app/window_options.h"
#include "base/log.h"
#include "shell/bridge.h"
#include "shell/gtk/desktop_shell.h"

int main(int argc, char** argv) {
  using namespace veltrano;
  std::vector<std::string> scripts;
  std::map<std::string, std::string> provider_bases;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--provider-base") {
      std::string_view pair = i + 1 < argc ? argv[++i] : "";
      size_t equals = pair.find('=');
      if (equals == std::string_view::npos || equals == 0) {
        std::fprintf(stderr, "veltrano-desktop-testhost: --provider-base takes NAME=URL\n");
        return 2;
      }
      provider_bases[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
      continue;
    }
    std::ifstream file(argv[i]);
    if (!file) {
      std::fprintf(stderr, "veltrano-desktop-testhost: cannot read %s\n", argv[i]);
      return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    scripts.push_back(text.str());
  }

  log::Print("[Main] Veltrano starting up");
  app::App app;
  app.SetProviderBases(std::move(provider_bases));
  shell::Bridge bridge;
  app.Bind(bridge);
  shell::Options options = app::BuildWindowOptions(app, bridge);
  options.extra_page_scripts = std::move(scripts);
  if (Status run = shell::gtk::Run(options); !run) {
    log::Printf("[Main] window shell run failed: {}", run.error().message());
  }
  return 0;
}
