#pragma once

// What the backend needs of the window shell, whichever shell runs it (the desktop window,
// the web mode or a test's recording fake). App talks to the window only through this.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace veltrano::shell {

class Context {
 public:
  virtual ~Context() = default;

  // Emits a named event to the page with one data value, given as JSON text. Events reach
  // the page in the order they were emitted.
  virtual void EmitEvent(std::string_view name, std::string json_data) = 0;

  // Asks the shell to end the application; the shell runs the shut-down hook before it
  // returns from its run.
  virtual void Quit() = 0;

  // Runs a script in the page.
  virtual void ExecScript(std::string script) = 0;

  // The clipboard's text.
  virtual Result<std::string> ClipboardText() = 0;

  // The operating system's name as the platform reports it ("linux", "darwin", ...).
  virtual std::string Platform() const = 0;
};

// One item of the application menu: a plain text item with an optional shortcut, or a
// separator.
struct Accelerator {
  std::string key;                     // a lower-case letter, "" for none
  std::vector<std::string> modifiers;  // "cmdorctrl", "shift"
};

struct MenuItem {
  std::string label;  // empty for a separator
  Accelerator accelerator;
  std::function<void()> on_click;

  static MenuItem Separator() { return {}; }
  bool is_separator() const { return label.empty(); }
};

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
};

struct Colour {
  int red = 0, green = 0, blue = 0, alpha = 255;
};

// Title-bar settings that only a macOS window applies; other shells carry them unused.
struct MacTitleBar {
  bool appears_transparent = false;
  bool hide_title = false;
  bool hide_title_bar = false;
  bool full_size_content = false;
  bool use_toolbar = false;
  bool hide_toolbar_separator = false;
};

class Bridge;

// Everything a shell needs to run the application.
struct Options {
  std::string title;
  int width = 0;
  int height = 0;
  Colour background;
  std::vector<Submenu> menu;
  MacTitleBar mac_title_bar;
  // Runs on a thread of its own once the window exists, while the page loads.
  std::function<void(Context&)> on_startup;
  // Runs once after the window has closed, as the application ends.
  std::function<void(Context&)> on_shutdown;
  // Runs when the page the window shows is replaced by a fresh copy of itself (reloaded, or
  // started again after its web process died), on a thread of its own. The new page knows
  // nothing of what the old one started, so nothing it started may go on waiting for it.
  std::function<void(Context&)> on_page_reload;
  // The bound methods the page may call.
  Bridge* bridge = nullptr;
  // Scripts run in the page once its document has loaded, after the bridge's runtime. The
  // program sets none; the desktop test host probes the page from inside with them.
  std::vector<std::string> extra_page_scripts;
};

}  // namespace veltrano::shell
