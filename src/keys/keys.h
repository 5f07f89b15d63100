#pragma once

// KeyStore keeps the model providers' API keys in api-keys.json in the data folder, one
// member "veltrano_api_key_<provider>" per provider, each value encrypted with the program's
// key. There is no cache: every operation reads the file and every change rewrites it whole
// through a temporary file and a rename, so a reader never sees a half-written file.
// Members without the prefix belong to someone else: they are kept as they are and never
// listed. Safe for concurrent use; operations are serialised so no change is lost.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace veltrano::keys {

inline constexpr std::string_view kMemberPrefix = "veltrano_api_key_";

class KeyStore {
 public:
  // crypto_key: the program's key as 64 hexadecimal characters (empty when it could not be
  // had: then Set and a Get of a stored provider fail, the rest still works).
  KeyStore(std::string crypto_key, std::string file_path);
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // The decrypted key of the provider, or empty text (no error) when none is stored.
  Result<std::string> Get(std::string_view provider);
  // Adds or replaces the provider's key. A file that cannot be read or parsed is never
  // overwritten.
  Status Set(std::string_view provider, std::string_view api_key);
  // Removes the provider's key; succeeds when there is none (and writes the file anyway).
  Status Delete(std::string_view provider);
  // Providers with a stored key, in ascending byte order; empty when there are none.
  Result<std::vector<std::string>> ListProviders();

  const std::string& file_path() const { return file_path_; }

 private:
  using Members = std::map<std::string, std::string>;

  // The file's members; a missing file (or one holding JSON null) is an empty store.
  Result<Members> load() const;
  Status save(const Members& members) const;

  const std::string crypto_key_;
  const std::string file_path_;
  // Held over each read, change and write, so two overlapping changes cannot both start
  // from the old file and lose one of them.
  std::mutex mutex_;
};

// A store over api-keys.json in the data folder ($HOME/.veltrano, or the relative
// ".veltrano" when the home folder cannot be determined). Touches no file.
std::unique_ptr<KeyStore> NewKeyStore(std::string crypto_key);

// The file's exact text: two-space indentation, one member per line in ascending byte
// order, no line end after the closing brace, "{}" when empty.
std::string FormatKeyFile(const std::map<std::string, std::string>& members);

}  // namespace veltrano::keys
