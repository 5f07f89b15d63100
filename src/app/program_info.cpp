/*
 * Turns the command line into a CommandAction and prints the matching answer.
 * ParseDesktopCommandLine classifies arguments through ActionOf, and AnswerCommandAction prints
 * the help or version text and returns an exit status, or -1 to let the program go on. Both help
 * texts share one files-and-environment section. The version comes from the VELTRANO_VERSION
 * macro, and the build fails without it.
 */
#include "app/program_info.h"

#include <fmt/format.h>

#include <cstdio>

namespace veltrano::app {
namespace {

#ifndef VELTRANO_VERSION
#error "VELTRANO_VERSION comes from the project version (src/CMakeLists.txt)"
#endif

// This is the shared tail of both help texts. The raw string starts with a newline, which gives a
// blank line after the options. It ends inside the Environment list, so the desktop text can add
// another entry after HOME.
constexpr std::string_view kFilesAndEnvironment = R"(
Files:
  ~/.veltrano/                    the data folder (mode 0700), created on first start
  ~/.veltrano/encryption-key.txt  the key that encrypts saved passwords and API keys
  ~/.veltrano/veltrano.db         saved connections, saved chats and settings (SQLite)
  ~/.veltrano/api-keys.json       the model providers' API keys, encrypted
  ~/.veltrano/sample.db           the sample shop database
  ~/.veltrano/webview/            the window's own storage (theme, pane layout)

Environment:
  HOME                      the folder that holds .veltrano
)";

}  // namespace

std::string_view Version() { return VELTRANO_VERSION; }

CommandAction ActionOf(std::string_view arg) {
  if (arg == "--help" || arg == "-h") return CommandAction::kShowHelp;
  if (arg == "--version") return CommandAction::kShowVersion;
  return CommandAction::kRun;
}

// Only the first argument is ever examined, because the loop returns on its first pass. So
// "--version --help" answers kShowVersion, and "--port 8080" fails naming --port. With argc of 1
// or less the loop never runs and the result is kRun.
Result<CommandAction> ParseDesktopCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    CommandAction action = ActionOf(argv[i]);
    if (action == CommandAction::kRun) return Errorf("unknown argument {}", argv[i]);
    return action;
  }
  return CommandAction::kRun;
}

std::string VersionText(std::string_view program) { return fmt::format("{} {}\n", program, Version()); }

std::string DesktopHelpText() {
  std::string text = R"(Usage: veltrano [--help | --version]

Veltrano, a database client for MySQL/MariaDB, PostgreSQL and SQLite with a built-in AI
agent. Without options it opens its window; veltrano-web serves the same program to a
browser on machines without a display.

Options:
  -h, --help     show this help and exit
      --version  show the version and exit
)";
  text += kFilesAndEnvironment;
  // Appended after the shared section, so it becomes a second entry under Environment in the
  // desktop text only.
  text += "  DISPLAY, WAYLAND_DISPLAY  the display the window opens on\n";
  return text;
}

std::string WebHelpText() {
  std::string text = R"(Usage: veltrano-web [--port N]
       veltrano-web [--help | --version]

Veltrano's web mode: the program's page and backend served on 127.0.0.1 only, for machines
without a display. The first line printed is the page's address, with a random access token
that changes at every start; open it in a browser on the same machine. Ends on Ctrl+C.

Options:
      --port N   listen on port N (1 to 65535) instead of a random free port
  -h, --help     show this help and exit
      --version  show the version and exit
)";
  text += kFilesAndEnvironment;
  return text;
}

// kRun returns before anything is printed or flushed. Both answers fall through to one flush, and
// the status becomes 1 if that flush fails or stdout's error flag is set.
int AnswerCommandAction(CommandAction action, std::string_view program, const std::string& help) {
  switch (action) {
    case CommandAction::kRun:
      return -1;
    case CommandAction::kShowHelp:
      std::fputs(help.c_str(), stdout);
      break;
    case CommandAction::kShowVersion:
      std::fputs(VersionText(program).c_str(), stdout);
      break;
  }
  // An answer that could not be written (a full disk, a closed pipe) is a failure.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace veltrano::app
