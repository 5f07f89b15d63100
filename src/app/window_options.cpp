#include "app/window_options.h"

#include <atomic>
#include <memory>

#include "app/program_info.h"
#include "base/json.h"

namespace veltrano::app {
namespace {

using shell::Accelerator;
using shell::MenuItem;

constexpr const char* kPasteScriptPrefix = "document.execCommand('insertText', false, ";

// The context the shell hands to the App's start-up hook; the menu's actions use the same
// one. Menu clicks arrive on the shell's main thread while start-up runs on its own thread,
// hence the atomic.
using SharedContext = std::shared_ptr<std::atomic<shell::Context*>>;

// A menu action that needs the window; it is skipped while the App has no context yet.
std::function<void()> WithContext(const SharedContext& app_ctx, std::function<void(shell::Context&)> action) {
  return [app_ctx, action = std::move(action)]() {
    if (shell::Context* ctx = app_ctx->load()) action(*ctx);
  };
}

MenuItem ScriptItem(const SharedContext& app_ctx, std::string label, std::string key, std::vector<std::string> modifiers,
                    std::string script) {
  return MenuItem{std::move(label), Accelerator{std::move(key), std::move(modifiers)},
                  WithContext(app_ctx, [script = std::move(script)](shell::Context& ctx) { ctx.ExecScript(script); })};
}

void Paste(shell::Context& ctx) {
  Result<std::string> text = ctx.ClipboardText();
  if (!text || text->empty()) return;
  ctx.ExecScript(InsertTextScript(*text));
}

}  // namespace

std::string InsertTextScript(std::string_view text) {
  std::string script = kPasteScriptPrefix;
  json::AppendQuoted(script, text);
  script += ")";
  return script;
}

shell::Options BuildWindowOptions(App& app, shell::Bridge& bridge) {
  shell::Options options;
  options.title = kAppName;
  options.desktop_id = kDesktopId;
  options.width = 1024;
  options.height = 768;
  options.background = shell::Colour{27, 38, 54, 255};

  auto app_ctx = std::make_shared<std::atomic<shell::Context*>>(nullptr);

  const std::vector<std::string> cmd = {"cmdorctrl"};
  const std::vector<std::string> cmd_shift = {"cmdorctrl", "shift"};

  shell::Submenu app_menu{kAppName, {}};
  app_menu.items.push_back(MenuItem{"Settings", {}, WithContext(app_ctx, [](shell::Context& ctx) {
                                      ctx.EmitEvent("open-settings", "null");
                                    })});
  app_menu.items.push_back(MenuItem::Separator());
  app_menu.items.push_back(MenuItem{"Quit", {}, WithContext(app_ctx, [](shell::Context& ctx) { ctx.Quit(); })});

  // The page opens the editor tab itself; the menu only tells it to.
  shell::Submenu file_menu{"File", {}};
  file_menu.items.push_back(MenuItem{"New Query", Accelerator{"t", cmd}, WithContext(app_ctx, [](shell::Context& ctx) {
                                       ctx.EmitEvent("new-query", "null");
                                     })});

  shell::Submenu edit_menu{"Edit", {}};
  edit_menu.items.push_back(ScriptItem(app_ctx, "Undo", "z", cmd, "document.execCommand('undo')"));
  edit_menu.items.push_back(ScriptItem(app_ctx, "Redo", "z", cmd_shift, "document.execCommand('redo')"));
  edit_menu.items.push_back(MenuItem::Separator());
  edit_menu.items.push_back(ScriptItem(app_ctx, "Cut", "x", cmd, "document.execCommand('cut')"));
  edit_menu.items.push_back(ScriptItem(app_ctx, "Copy", "c", cmd, "document.execCommand('copy')"));
  edit_menu.items.push_back(MenuItem{"Paste", Accelerator{"v", cmd}, WithContext(app_ctx, Paste)});
  edit_menu.items.push_back(ScriptItem(app_ctx, "Select All", "a", cmd, "document.execCommand('selectAll')"));

  options.menu = {std::move(app_menu), std::move(file_menu), std::move(edit_menu)};

  options.mac_title_bar = shell::MacTitleBar{
      .appears_transparent = true,
      .hide_title = true,
      .hide_title_bar = false,
      .full_size_content = true,
      .use_toolbar = true,
      .hide_toolbar_separator = true,
  };

  options.on_startup = [&app, app_ctx](shell::Context& ctx) {
    app_ctx->store(&ctx);
    app.Startup(ctx);
  };
  options.on_shutdown = [&app](shell::Context& ctx) { app.Shutdown(ctx); };
  // A reloaded page has lost its tabs: a turn it started would stream to nobody, and an
  // approval it asked for would wait for a card nobody can see. The page saves its open
  // chats as it goes; the turns end here.
  options.on_page_reload = [&app](shell::Context&) { app.StopAllChats(); };
  options.bridge = &bridge;
  return options;
}

}  // namespace veltrano::app
