#include "app/app.h"

#include "base/log.h"
#include "crypto/crypto.h"

namespace veltrano::app {

App::App() = default;
App::~App() = default;

void App::Startup(shell::Context& ctx) {
  log::Print("[App] startup: initializing");
  ctx_ = &ctx;

  if (auto key = crypto::GetOrCreateKey(); key) {
    crypto_key_ = std::move(key).value();
  } else {
    log::Printf("[App] startup: failed to get/create encryption key: {}", key.error().message());
  }
  log::Print("[App] startup: encryption key ready");

  {
    std::lock_guard lock(started_mutex_);
    started_ = true;
  }
  started_cv_.notify_all();
}

void App::Shutdown(shell::Context&) {
  log::Print("[App] shutdown: done");
}

void App::WaitUntilStarted() {
  std::unique_lock lock(started_mutex_);
  started_cv_.wait(lock, [this] { return started_; });
}

void App::Emit(std::string_view name, std::string json_data) {
  log::Printf("[App] emit event: {}", name);
  if (ctx_ != nullptr) ctx_->EmitEvent(name, std::move(json_data));
}

std::map<std::string, std::string> App::GetAppInfo() {
  return {{"name", kAppName}, {"version", kAppVersion}, {"platform", ctx_ != nullptr ? ctx_->Platform() : ""}};
}

void App::Bind(shell::Bridge& bridge) {
  bridge.SetGate([this] { WaitUntilStarted(); });
  shell::Bind(bridge, "GetAppInfo", this, &App::GetAppInfo);
}

}  // namespace veltrano::app
