/*
 * Keeps each provider's API key encrypted as a member of one JSON object file. Every public
 * operation takes the mutex and loads the whole file into an ordered map. Get and ListProviders
 * then read that map; Set and Delete change it and write all of it back through save. load treats
 * a missing file or JSON null as an empty map and refuses anything but an object of strings.
 * MemberName adds kMemberPrefix to the provider name, so only prefixed members are ever looked up
 * or changed, and every other member is written back with its value unchanged.
 */
#include "keys/keys.h"

#include <string>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "crypto/crypto.h"

namespace veltrano::keys {
namespace {

constexpr const char* kDataFolder = ".veltrano";
constexpr const char* kFileName = "api-keys.json";

// For example, "openai" becomes "veltrano_api_key_openai". An empty provider gives the bare
// prefix, which ListProviders never reports.
std::string MemberName(std::string_view provider) {
  std::string name(kMemberPrefix);
  name.append(provider);
  return name;
}

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest is the
// useful part.
std::string ParseErrorText(const std::exception& e) {
  // Only the first "] " after a leading '[' is cut. A message without the bracket, or without "]
  // ", is returned whole.
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

KeyStore::KeyStore(std::string crypto_key, std::string file_path)
    : crypto_key_(std::move(crypto_key)), file_path_(std::move(file_path)) {}

std::unique_ptr<KeyStore> NewKeyStore(std::string crypto_key) {
  std::string folder = kDataFolder;
  // Without a home folder the path stays relative to the working directory.
  if (auto home = files::HomeDir(); home) folder = files::Join(*home, kDataFolder);
  return std::make_unique<KeyStore>(std::move(crypto_key), files::Join(folder, kFileName));
}

// Members are written in the map's iteration order, which is ascending byte order. Names and
// values are escaped by json::AppendQuoted. An empty map gives exactly "{}" with no line ends.
std::string FormatKeyFile(const std::map<std::string, std::string>& members) {
  if (members.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [name, value] : members) {
    // The separator goes before every member but the first, so no comma ever follows the last one.
    if (!first) out.append(",\n");
    first = false;
    out.append("  ");
    json::AppendQuoted(out, name);
    out.append(": ");
    json::AppendQuoted(out, value);
  }
  out.append("\n}");
  return out;
}

Result<KeyStore::Members> KeyStore::load() const {
  files::ReadError kind = files::ReadError::kNone;
  auto content = files::ReadFile(file_path_, &kind);
  if (!content) {
    // Only a missing file counts as empty. Any other read failure is an error, so Set and Delete
    // never overwrite a file they could not read.
    if (kind == files::ReadError::kNotFound) return Members{};
    return Wrap("read key store", content.error());
  }

  json::Json parsed;
  try {
    parsed = json::Json::parse(*content);
  } catch (const std::exception& e) {
    // Empty text, and text after the closing brace, also end up here as parse errors.
    return Wrap("parse key store", Error(ParseErrorText(e)));
  }
  // A file holding only JSON null, with or without surrounding whitespace, is an empty store.
  if (parsed.is_null()) return Members{};
  if (!parsed.is_object()) {
    return Wrap("parse key store", Errorf("expected a JSON object, got {}", parsed.type_name()));
  }
  Members members;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    // One non-string member fails the whole load, even a member without the prefix.
    if (!it.value().is_string()) {
      return Wrap("parse key store",
                  Errorf("member {} is {}, expected a string", json::Quoted(it.key()), it.value().type_name()));
    }
    members.emplace(it.key(), it.value().get<std::string>());
  }
  return members;
}

Status KeyStore::save(const Members& members) const {
  // The folder is created with mode 0700 and the file written with 0600, so both stay private to
  // the owner.
  if (auto status = files::MkdirAll(files::Dirname(file_path_), 0700); !status) {
    return Wrap("create key store dir", status.error());
  }
  return files::WriteFileAtomic(file_path_, FormatKeyFile(members), 0600,
                                {.write = "write temp key store", .rename = "rename key store"});
}

Result<std::string> KeyStore::Get(std::string_view provider) {
  std::lock_guard lock(mutex_);
  auto members = load();
  if (!members) return members.error();
  auto it = members->find(MemberName(provider));
  if (it == members->end()) return std::string();
  // Only the requested member is decrypted. Missing or wrong keys therefore fail only here and in
  // Set, never in ListProviders or Delete.
  auto plain = crypto::Decrypt(it->second, crypto_key_);
  if (!plain) return Wrap(fmt::format("decrypt key for {}", provider), plain.error());
  return std::move(plain).value();
}

Status KeyStore::Set(std::string_view provider, std::string_view api_key) {
  std::lock_guard lock(mutex_);
  auto members = load();
  if (!members) return members.error();
  // The file is loaded before encrypting, so a damaged file is reported ahead of any encryption
  // error.
  auto sealed = crypto::Encrypt(api_key, crypto_key_);
  if (!sealed) return Wrap(fmt::format("encrypt key for {}", provider), sealed.error());
  (*members)[MemberName(provider)] = std::move(sealed).value();
  return save(*members);
}

Status KeyStore::Delete(std::string_view provider) {
  std::lock_guard lock(mutex_);
  auto members = load();
  if (!members) return members.error();
  // Erasing an absent name does nothing, but save still runs. Deleting from a missing file
  // therefore writes "{}".
  members->erase(MemberName(provider));
  return save(*members);
}

Result<std::vector<std::string>> KeyStore::ListProviders() {
  std::lock_guard lock(mutex_);
  auto members = load();
  if (!members) return members.error();
  std::vector<std::string> providers;
  // The map is already in ascending byte order of member names, and cutting one common
  // prefix keeps that order.
  for (const auto& [name, value] : *members) {
    // The length check skips the bare-prefix member, which would otherwise list an empty provider
    // name.
    if (name.size() > kMemberPrefix.size() && name.starts_with(kMemberPrefix)) {
      providers.push_back(name.substr(kMemberPrefix.size()));
    }
  }
  return providers;
}

}  // namespace veltrano::keys
