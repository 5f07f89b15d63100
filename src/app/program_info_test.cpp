#include "app/program_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrano::app {
namespace {

Result<CommandAction> ParseDesktop(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string program = "veltrano";
  argv.push_back(program.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  return ParseDesktopCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(ProgramInfo, DesktopCommandLine) {
  struct Case {
    std::vector<std::string> args;
    CommandAction action;
    std::string error;  // empty: parses to action
  };
  const Case cases[] = {
      {{}, CommandAction::kRun, ""},
      {{"--help"}, CommandAction::kShowHelp, ""},
      {{"-h"}, CommandAction::kShowHelp, ""},
      {{"--version"}, CommandAction::kShowVersion, ""},
      // The first argument decides: an answer never opens the window.
      {{"--version", "--help"}, CommandAction::kShowVersion, ""},
      // The desktop program has no other options; a typo must not silently open the window.
      {{"--port", "8080"}, CommandAction::kRun, "unknown argument --port"},
      {{"-V"}, CommandAction::kRun, "unknown argument -V"},
      {{""}, CommandAction::kRun, "unknown argument "},
  };
  for (const Case& c : cases) {
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    auto parsed = ParseDesktop(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << label << ": " << parsed.error().message();
      EXPECT_EQ(*parsed, c.action) << label;
    } else {
      ASSERT_FALSE(parsed) << label;
      EXPECT_EQ(parsed.error().message(), c.error) << label;
    }
  }
}

}  // namespace
}  // namespace veltrano::app
