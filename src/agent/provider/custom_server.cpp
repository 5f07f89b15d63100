#include "agent/provider/custom_server.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace veltrano::agent {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part of the parsed URL, or empty when it has none.
std::string Part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char want, char got) { return std::tolower(static_cast<unsigned char>(got)) == want; });
}

std::string_view Trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

}  // namespace

Status ValidateCustomBaseURL(std::string_view url) {
  if (Trim(url).empty()) return Error("base URL is required");
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
    return Error("base URL must start with http:// or https://");
  }
  bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
  if (!clean) return Error("base URL must not contain spaces or control characters");

  std::string text(url);
  // libcurl reads "http:///v1" as the host "v1"; the part before the path must hold the host.
  size_t authority = text.find("://") + 3;
  std::string_view host_part = std::string_view(text).substr(authority, text.find('/', authority) - authority);
  if (host_part.empty()) return Error("base URL has no host");

  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return Error("base URL could not be checked");
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return Error("base URL is not a valid URL");
  }
  if (Part(parsed.get(), CURLUPART_HOST).empty()) return Error("base URL has no host");
  // "http://@host" parses with an empty user name; any '@' before the path counts.
  if (!Part(parsed.get(), CURLUPART_USER).empty() || !Part(parsed.get(), CURLUPART_PASSWORD).empty() ||
      host_part.find('@') != std::string_view::npos) {
    return Error("base URL must not contain a user name or password; put the key in the API key field");
  }
  if (text.find('#') != std::string::npos) return Error("base URL must not contain a fragment (#...)");
  if (text.find('?') != std::string::npos) return Error("base URL must not contain a query (?...)");
  return Ok();
}

std::vector<std::string> ParseModelNames(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || std::find(names.begin(), names.end(), line) != names.end()) continue;
    names.emplace_back(line);
  }
  return names;
}

std::string DecodeJson(const json::Json& value, CustomServerConfig& out) {
  out = CustomServerConfig{};
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  if (!json::ReadString(value, "baseUrl", out.BaseURL)) return "field baseUrl: expected a string";
  if (const json::Json* models = json::FindField(value, "models")) {
    if (!models->is_array()) return "field models: expected a list of strings";
    for (const json::Json& model : *models) {
      if (!model.is_string()) return "field models: expected a list of strings";
      out.Models.push_back(model.get<std::string>());
    }
  }
  return {};
}

void EncodeJson(json::JsonWriter& w, const CustomServerConfig& config) {
  w.BeginObject();
  w.Key("baseUrl").String(config.BaseURL);
  w.Key("models");
  if (config.Models.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& model : config.Models) w.String(model);
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace veltrano::agent
