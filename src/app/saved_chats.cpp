// The page's methods for the user's own model server and for chats kept across restarts.
// Chats are saved by the page when a turn ends and when a chat is closed; the store keeps
// only the conversation's own fields, so no API key can ride along.

#include <algorithm>

#include "agent/provider/custom_server.h"
#include "app/app.h"
#include "app/unavailable.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "db/local.h"

namespace veltrano::app {
namespace {

constexpr const char* kCustomBaseUrlSetting = "custom.baseUrl";
constexpr const char* kCustomModelsSetting = "custom.models";

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace

Result<agent::CustomServerConfig> App::GetCustomProvider() {
  log::Print("[App] GetCustomProvider");
  if (!local_db_) return NoLocalStore();
  auto base = local_db_->GetSetting(kCustomBaseUrlSetting);
  if (!base) return base.error();
  auto models = local_db_->GetSetting(kCustomModelsSetting);
  if (!models) return models.error();
  agent::CustomServerConfig config;
  config.BaseURL = base->value_or("");
  config.Models = agent::ParseModelNames(models->value_or(""));
  return config;
}

Result<agent::CustomServerConfig> App::SaveCustomProvider(agent::CustomServerConfig config) {
  config.BaseURL = Trimmed(config.BaseURL);
  config.Models = agent::ParseModelNames(JoinLines(config.Models));
  // The URL is logged only once checked: a refused one may hold a password.
  log::Printf("[App] SaveCustomProvider: models={}", config.Models.size());
  if (!local_db_) return NoLocalStore();
  bool clearing = config.BaseURL.empty() && config.Models.empty();
  if (!clearing) {
    if (Status valid = agent::ValidateCustomBaseURL(config.BaseURL); !valid) {
      log::Printf("[App] SaveCustomProvider: refused: {}", valid.error().message());
      return valid.error();
    }
  }
  log::Printf("[App] SaveCustomProvider: url={}", gofmt::Quote(config.BaseURL));
  RETURN_IF_ERROR(local_db_->SetSetting(kCustomBaseUrlSetting, config.BaseURL));
  RETURN_IF_ERROR(local_db_->SetSetting(kCustomModelsSetting, JoinLines(config.Models)));
  return config;
}

std::map<std::string, std::string> App::ProviderBasesForTurn() {
  std::map<std::string, std::string> bases = provider_bases_;
  if (local_db_) {
    // A failed read leaves "custom" out, which the client reports as not set up.
    if (auto base = local_db_->GetSetting(kCustomBaseUrlSetting); base && base->has_value()) {
      bases[agent::kCustomProvider] = **base;
    }
  }
  return bases;
}

Result<std::vector<db::SavedChatSummary>> App::ListSavedChats(int64_t connection_id, std::string search) {
  log::Printf("[App] ListSavedChats: connection={}", connection_id);
  if (!local_db_) return NoLocalStore();
  auto list = local_db_->ListChats(connection_id, search);
  if (!list) log::Printf("[App] ListSavedChats: error: {}", list.error().message());
  return list;
}

Result<db::SavedChat> App::LoadSavedChat(std::string chat_id) {
  log::Printf("[App] LoadSavedChat: id={}", chat_id);
  if (!local_db_) return NoLocalStore();
  auto chat = local_db_->LoadChat(chat_id);
  if (!chat) return chat.error();
  if (!chat->has_value()) return Errorf("chat {} not found", chat_id);
  return std::move(**chat);
}

Result<db::SavedChat> App::SaveChat(db::SavedChat chat) {
  log::Printf("[App] SaveChat: id={} connection={}", chat.Id, chat.ConnectionId);
  if (!local_db_) return NoLocalStore();
  auto saved = local_db_->SaveChat(std::move(chat));
  if (!saved) log::Printf("[App] SaveChat: error: {}", saved.error().message());
  return saved;
}

Status App::DeleteSavedChat(std::string chat_id) {
  log::Printf("[App] DeleteSavedChat: id={}", chat_id);
  if (!local_db_) return NoLocalStore();
  Status deleted = local_db_->DeleteChat(chat_id);
  if (!deleted) log::Printf("[App] DeleteSavedChat: error: {}", deleted.error().message());
  return deleted;
}

}  // namespace veltrano::app
