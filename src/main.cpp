// The desktop program: one window with the page, the menu and the bound App.
//   veltrano | --help | --version

#include <cstdio>

#include "app/app.h"
#include "app/program_info.h"
#include "app/window_options.h"
#include "base/log.h"
#include "shell/bridge.h"
#include "shell/gtk/desktop_shell.h"

int main(int argc, char** argv) {
  using namespace veltrano;

  // A command line that cannot be parsed ends the program with status 2 and a hint.
  auto action = app::ParseDesktopCommandLine(argc, argv);
  if (!action) {
    std::fprintf(stderr, "veltrano: %s\nTry 'veltrano --help' for more information.\n", action.error().message().c_str());
    return 2;
  }
  // A status of zero or more ends the program with that status. A negative status goes on to open
  // the window.
  if (int status = app::AnswerCommandAction(*action, "veltrano", app::DesktopHelpText()); status >= 0) {
    return status;
  }

  log::Print("[Main] Veltrano starting up");

  app::App app;
  shell::Bridge bridge;
  // The App's methods are bound to the bridge before the window options are built from both.
  app.Bind(bridge);
  shell::Options options = app::BuildWindowOptions(app, bridge);

  // A failed run is only logged; the program still exits with 0.
  if (Status run = shell::gtk::Run(options); !run) {
    log::Printf("[Main] window shell run failed: {}", run.error().message());
  }
  return 0;
}
