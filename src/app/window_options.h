#pragma once

// The application menu and the window options the entry point hands to the window shell.
// Kept apart from main() so tests can drive the menu's actions against a recording context.

#include "app/app.h"
#include "shell/bridge.h"
#include "shell/context.h"

namespace veltrano::app {

// The script that Paste runs for a clipboard text: the text as a JSON string literal,
// inserted at the caret of the focused field.
std::string InsertTextScript(std::string_view text);

// The menu, the window options and the lifecycle hooks, all bound to app. Every menu action
// reaches the window through the context the shell hands to app's start-up hook (the App's
// own context), so an action chosen before start-up has begun does nothing.
shell::Options BuildWindowOptions(App& app, shell::Bridge& bridge);

}  // namespace veltrano::app
