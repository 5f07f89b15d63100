/*
 * Parses the web-mode command line into a WebCommandLine and runs the App under the web shell with
 * it. Parsing walks argv once from index 1: a help or version word ends it at once with that
 * action, --port and (when accepted) --provider-base take the next word, and any other word is an
 * error. RunWebMode gives the App its provider bases, binds it to a bridge, and hands the bridge
 * and the start-up and shut-down hooks to shell::web::Run. It returns 1 if the shell reports a
 * failure.
 */
#include "app/web_mode.h"

#include <charconv>

#include "app/app.h"
#include "base/log.h"
#include "shell/bridge.h"

namespace veltrano::app {

Result<WebCommandLine> ParseWebCommandLine(int argc, char** argv, ProviderBaseOption provider_base) {
  WebCommandLine cli;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances i past the word it returns, so the loop never reads a value as an argument of its
    // own.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= argc) return Errorf("{} needs a value", arg);
      return std::string(argv[++i]);
    };
    // Returns as soon as an answer word is seen, so later words go unchecked: "--version --port 0"
    // gives kShowVersion and no error.
    if (CommandAction action = ActionOf(arg); action != CommandAction::kRun) {
      cli.action = action;
      return cli;
    }
    if (arg == "--port") {
      auto text = value();
      if (!text) return text.error();
      int port = 0;
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
      // from_chars must use the whole text and land in 1..65535: "80x" stops at the x, "0" and
      // "65536" fall outside the range, and "-1" fails the lower bound.
      if (ec != std::errc() || end != text->data() + text->size() || port < 1 || port > 65535) {
        return Errorf("invalid port {}", *text);
      }
      cli.web.port = port;
    } else if (arg == "--provider-base" && provider_base == ProviderBaseOption::kAccepted) {
      auto text = value();
      if (!text) return text.error();
      size_t eq = text->find('=');
      // Splits at the first '=', so a URL may hold more '='; rejects a missing '=', an empty name
      // ("=x") and an empty URL ("openai=").
      if (eq == 0 || eq == std::string::npos || eq + 1 == text->size()) {
        return Errorf("--provider-base takes NAME=URL, got {}", *text);
      }
      // A repeated NAME keeps the last URL given.
      cli.provider_bases[text->substr(0, eq)] = text->substr(eq + 1);
    } else {
      return Errorf("unknown argument {}", arg);
    }
  }
  return cli;
}

int RunWebMode(const WebCommandLine& cli) {
  log::Print("[Main] Veltrano starting up");
  App app;
  app.SetProviderBases(cli.provider_bases);
  shell::Bridge bridge;
  app.Bind(bridge);

  shell::Options options;
  options.title = kAppName;
  options.bridge = &bridge;
  options.on_startup = [&app](shell::Context& ctx) { app.Startup(ctx); };
  options.on_shutdown = [&app](shell::Context& ctx) { app.Shutdown(ctx); };
  if (auto status = shell::web::Run(options, cli.web); !status) {
    log::Printf("[Main] web mode failed: {}", status.error().message());
    return 1;
  }
  return 0;
}

}  // namespace veltrano::app
