// veltrano-desktop-testhost: the desktop program with test scripts run inside its page, so
// the desktop smoke test can see what the page may and may not do in the real WebKitGTK.
//   veltrano-desktop-testhost SCRIPT_FILE...

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "app/window_options.h"
#include "base/log.h"
#include "shell/bridge.h"
#include "shell/gtk/desktop_shell.h"

int main(int argc, char** argv) {
  using namespace veltrano;
  std::vector<std::string> scripts;
  for (int i = 1; i < argc; ++i) {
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
  shell::Bridge bridge;
  app.Bind(bridge);
  shell::Options options = app::BuildWindowOptions(app, bridge);
  options.extra_page_scripts = std::move(scripts);
  if (Status run = shell::gtk::Run(options); !run) {
    log::Printf("[Main] window shell run failed: {}", run.error().message());
  }
  return 0;
}
