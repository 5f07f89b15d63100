#pragma once

// The command line of the web-mode executables and their common run: create the App, bind
// it, serve until a signal, shut down.

#include <map>
#include <string>

#include "app/program_info.h"
#include "base/result.h"
#include "shell/web/web_shell.h"

namespace veltrano::shell::web {

struct CommandLine {
  // --help or --version: answer and exit without serving.
  app::CommandAction action = app::CommandAction::kRun;
  WebOptions web;
  // Test host only: model provider name -> base URL of a local stand-in.
  std::map<std::string, std::string> provider_bases;
};

Result<CommandLine> ParseCommandLine(int argc, char** argv, bool allow_provider_base);

// Logs the start-up line, runs the App in the web mode and returns the exit status.
int RunApp(const CommandLine& cli);

}  // namespace veltrano::shell::web
