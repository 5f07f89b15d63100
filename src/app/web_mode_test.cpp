/*
 * Table-driven check of ParseWebCommandLine: each case gives the words after the program name,
 * whether --provider-base is accepted, and either the exact error message or the action, port and
 * provider bases that are expected.
 */
#include "app/web_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrano::app {
namespace {

struct Case {
  std::vector<std::string> args;
  ProviderBaseOption provider_base;
  // When error is non-empty, the other expected fields are not checked.
  std::string error;  // empty: parses
  CommandAction action = CommandAction::kRun;
  // 0 means --port was never given, because the parsed port is compared directly against this
  // value.
  int port = 0;
  std::map<std::string, std::string> provider_bases = {};
};

TEST(WebCommandLine, ParsesOrNamesTheFault) {
  constexpr auto kRefused = ProviderBaseOption::kRefused;
  constexpr auto kAccepted = ProviderBaseOption::kAccepted;
  const Case cases[] = {
      {{}, kRefused, ""},
      {{"--port", "1"}, kRefused, "", CommandAction::kRun, 1},
      {{"--port", "65535"}, kRefused, "", CommandAction::kRun, 65535},
      {{"--port", "0"}, kRefused, "invalid port 0"},
      {{"--port", "65536"}, kRefused, "invalid port 65536"},
      {{"--port", "80x"}, kRefused, "invalid port 80x"},
      {{"--port", "-1"}, kRefused, "invalid port -1"},
      {{"--port"}, kRefused, "--port needs a value"},
      // An answer comes before anything else on the line, even a fault.
      {{"--version", "--port", "0"}, kRefused, "", CommandAction::kShowVersion},
      {{"--port", "8080", "-h"}, kRefused, "", CommandAction::kShowHelp, 8080},
      // The program a user runs never lets its providers be pointed elsewhere.
      {{"--provider-base", "openai=http://127.0.0.1:1"}, kRefused, "unknown argument --provider-base"},
      {{"--provider-base", "openai=http://127.0.0.1:1", "--provider-base", "anthropic=http://127.0.0.1:2"},
       kAccepted,
       "",
       CommandAction::kRun,
       0,
       {{"anthropic", "http://127.0.0.1:2"}, {"openai", "http://127.0.0.1:1"}}},
      {{"--provider-base", "openai"}, kAccepted, "--provider-base takes NAME=URL, got openai"},
      {{"--provider-base", "=http://x"}, kAccepted, "--provider-base takes NAME=URL, got =http://x"},
      {{"--provider-base", "openai="}, kAccepted, "--provider-base takes NAME=URL, got openai="},
      {{"--provider-base"}, kAccepted, "--provider-base needs a value"},
      {{"serve"}, kAccepted, "unknown argument serve"},
  };
  for (const Case& c : cases) {
    std::string label;
    // Label for failure messages: the words joined, each followed by a space.
    for (const std::string& arg : c.args) label += arg + " ";
    // A mutable copy, so data() yields the char* that argv needs.
    std::vector<std::string> args = c.args;
    std::string program = "veltrano-web";
    // The parser skips argv[0], so a program name has to fill that slot.
    std::vector<char*> argv = {program.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    auto parsed = ParseWebCommandLine(static_cast<int>(argv.size()), argv.data(), c.provider_base);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << label;
      EXPECT_EQ(parsed.error().message(), c.error) << label;
      continue;
    }
    // gtest only streams the message on failure, so error() is read only when the parse failed
    // unexpectedly.
    ASSERT_TRUE(parsed) << label << ": " << parsed.error().message();
    EXPECT_EQ(parsed->action, c.action) << label;
    EXPECT_EQ(parsed->web.port, c.port) << label;
    EXPECT_EQ(parsed->provider_bases, c.provider_bases) << label;
  }
}

}  // namespace
}  // namespace veltrano::app
