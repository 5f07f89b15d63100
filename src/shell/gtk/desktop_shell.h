#pragma once

// The desktop window on Linux: GTK 3 with a WebKitGTK 4.1 web view showing the embedded page
// at app://veltrano/, the application menu, and the bridge's WebKit transport (script
// messages from the page, script evaluation back into it).

#include "base/result.h"
#include "shell/context.h"

namespace veltrano::shell::gtk {

// Opens the window that options describe, runs options.on_startup on a thread of its own
// while the page loads, and runs until the application is asked to quit: the menu's Quit
// (Context::Quit), closing the window, SIGTERM or SIGINT. Then it closes the window, waits
// for start-up to finish, runs options.on_shutdown once and returns success.
//
// Fails, without running either hook, when no window can be opened (no display) or the web
// view's data folder cannot be created. Call it once per process, from the main thread.
Status Run(const Options& options);

}  // namespace veltrano::shell::gtk
