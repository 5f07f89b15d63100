#pragma once

// What the programs say about themselves: the version, the desktop id the window and the
// desktop's menu entry share, and the `--help` and `--version` answers. Both programs answer
// these before anything else runs: no window, no server, no data folder.

#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrano::app {

// The desktop id: the name of the menu entry's .desktop file, the icon's name in the icon
// theme, and the window's program name and WM class, so that the desktop matches the running
// window to its entry and shows the right icon in the task switcher.
inline constexpr const char* kDesktopId = "dev.veltrano.Veltrano";

// The version of this build, taken from the project version.
std::string_view Version();

// What a command line asks for beyond running the program.
enum class CommandAction { kRun, kShowHelp, kShowVersion };

// Recognises "--help"/"-h" and "--version"; anything else is kRun.
CommandAction ActionOf(std::string_view arg);

// The desktop program's command line: no arguments runs it, "--help" or "--version" answers
// and exits; any other argument is an error naming it.
Result<CommandAction> ParseDesktopCommandLine(int argc, char** argv);

// "<program> <version>", one line with its newline.
std::string VersionText(std::string_view program);

// The full `--help` answers: usage, options, the files under ~/.veltrano, the environment.
std::string DesktopHelpText();
std::string WebHelpText();

// Prints the answer for action to standard output and returns the exit status to end with,
// or -1 for kRun (nothing printed, the program goes on).
int AnswerCommandAction(CommandAction action, std::string_view program, const std::string& help);

}  // namespace veltrano::app
