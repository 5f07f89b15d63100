// The desktop program: one window with the page, the menu and the bound App.

#include "app/app.h"
#include "app/window_options.h"
#include "base/log.h"
#include "shell/bridge.h"
#include "shell/gtk/desktop_shell.h"

int main() {
  using namespace veltrano;

  log::Print("[Main] Veltrano starting up");

  app::App app;
  shell::Bridge bridge;
  app.Bind(bridge);
  shell::Options options = app::BuildWindowOptions(app, bridge);

  if (Status run = shell::gtk::Run(options); !run) {
    log::Printf("[Main] window shell run failed: {}", run.error().message());
  }
  return 0;
}
