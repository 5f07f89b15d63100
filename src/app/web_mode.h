#pragma once

// The command line of the web-mode executables and their common run: create the App, bind
// it, serve until a signal, shut down.

#include <map>
#include <string>

#include "app/program_info.h"
#include "base/result.h"
#include "shell/web/web_shell.h"

namespace veltrano::app {

struct WebCommandLine {
  // --help or --version: answer and exit without serving.
  CommandAction action = CommandAction::kRun;
  shell::web::WebOptions web;
  // Test host only: model provider name -> base URL of a local stand-in.
  std::map<std::string, std::string> provider_bases;
};

// Whether the command line takes --provider-base NAME=URL: only the test host does, so the
// program a user runs always talks to the real providers.
enum class ProviderBaseOption { kRefused, kAccepted };

Result<WebCommandLine> ParseWebCommandLine(int argc, char** argv, ProviderBaseOption provider_base);

// Logs the start-up line, runs the App in the web mode and returns the exit status.
int RunWebMode(const WebCommandLine& cli);

}  // namespace veltrano::app
