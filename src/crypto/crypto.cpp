#include "crypto/crypto.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/uuid.h"

namespace veltrano::crypto {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 12;
constexpr size_t kTagSize = 16;
constexpr const char* kDataFolder = ".veltrano";
constexpr const char* kKeyFileName = "encryption-key.txt";

using Bytes = std::vector<unsigned char>;

// ---- hexadecimal --------------------------------------------------------------------------

std::string HexEncode(const unsigned char* data, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<Bytes> HexDecode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  // Report the first bad character before an odd length, so a key with a stray character
  // is named by that character rather than by its length.
  for (size_t i = 0; i < text.size(); ++i) {
    if (HexDigit(static_cast<unsigned char>(text[i])) < 0) {
      return Errorf("invalid hex character {:#04x} at offset {}", static_cast<unsigned char>(text[i]), i);
    }
  }
  if (text.size() % 2 != 0) return Error("odd length hex string");
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(static_cast<unsigned char>(text[i]));
    int lo = HexDigit(static_cast<unsigned char>(text[i + 1]));
    out.push_back(static_cast<unsigned char>((hi << 4) | lo));
  }
  return out;
}

// ---- standard Base64 (RFC 4648, "+" and "/", "=" padding) -----------------------------------
// Written by hand because OpenSSL's block decoder skips white space, tolerates missing
// padding and pads its output with zero bytes; stored secrets must decode exactly or fail.

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const unsigned char* data, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kBase64Alphabet[(v >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(v >> 12) & 0x3F]);
    out.push_back(kBase64Alphabet[(v >> 6) & 0x3F]);
    out.push_back(kBase64Alphabet[v & 0x3F]);
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out.push_back(kBase64Alphabet[(v >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(v >> 12) & 0x3F]);
    out.append("==");
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out.push_back(kBase64Alphabet[(v >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(v >> 12) & 0x3F]);
    out.push_back(kBase64Alphabet[(v >> 6) & 0x3F]);
    out.push_back('=');
  }
  return out;
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error IllegalBase64(size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

// Accepts only the canonical encoding: whole quads, padding only at the end, and zero bits
// under the padding. Every text Encrypt writes is canonical.
Result<Bytes> Base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t q = 0; q < text.size(); q += 4) {
    if (text.size() - q < 4) return IllegalBase64(text.size());
    bool last = q + 4 == text.size();
    int v[4];
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      unsigned char c = static_cast<unsigned char>(text[q + j]);
      if (c == '=' && last && j >= 2) {
        // "xx==" or "xxx=": once padding starts, only padding may follow.
        if (j == 2 && text[q + 3] != '=') return IllegalBase64(q + 2);
        pad = static_cast<int>(4 - j);
        break;
      }
      v[j] = Base64Value(c);
      if (v[j] < 0) return IllegalBase64(q + j);
    }
    if (pad == 0) {
      uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
      out.push_back(static_cast<unsigned char>(n >> 16));
      out.push_back(static_cast<unsigned char>(n >> 8));
      out.push_back(static_cast<unsigned char>(n));
    } else if (pad == 2) {
      if ((v[1] & 0x0F) != 0) return IllegalBase64(q + 1);
      out.push_back(static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)));
    } else {
      if ((v[2] & 0x03) != 0) return IllegalBase64(q + 2);
      out.push_back(static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)));
      out.push_back(static_cast<unsigned char>(((v[1] & 0x0F) << 4) | (v[2] >> 2)));
    }
  }
  return out;
}

// ---- AES-256-GCM --------------------------------------------------------------------------

// The most recent OpenSSL error as text, or the fallback when the library queued none.
Error OpenSslError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(fallback));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error(text);
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

Result<Bytes> DecodeKey(std::string_view key) {
  auto decoded = HexDecode(key);
  if (!decoded) return Wrap("decode key", decoded.error());
  if (decoded->size() != kKeySize) return Errorf("key must be 32 bytes, got {}", decoded->size());
  return decoded;
}

enum class CipherDirection { kEncrypt, kDecrypt };

// An AES-256 context in GCM mode with a 12-byte nonce, keyed and ready for the IV.
Result<CipherCtx> NewGcm(const Bytes& key, CipherDirection direction) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Wrap("create cipher", OpenSslError("out of memory"));
  auto init = direction == CipherDirection::kEncrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvSize), nullptr) != 1) {
    return Wrap("create gcm", OpenSslError("cannot set up AES-256-GCM"));
  }
  if (init(ctx.get(), nullptr, nullptr, key.data(), nullptr) != 1) {
    return Wrap("create cipher", OpenSslError("cannot set the AES key"));
  }
  return ctx;
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// ---- the key file -------------------------------------------------------------------------

Status WriteAllFd(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("write {}: {}", path, files::ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the key file is already in place
  ::close(fd);
}

enum class Publish { kCreated, kAlreadyExists };

// Puts the new key at path without ever replacing an existing file: the key goes to a
// private temporary file, is flushed, and is then hard-linked to its final name. A crash
// leaves either no key file or a complete one. If another process created the key in the
// meantime, the result says so and its key must be used instead (replacing it would orphan
// every secret that process has already encrypted).
Result<Publish> PublishKeyFile(const std::string& path, std::string_view key) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Errorf("create {}: {}", temp, files::ErrnoText(errno));
  Status written = Ok();
  if (::fchmod(fd, 0600) != 0) written = Errorf("chmod {}: {}", temp, files::ErrnoText(errno));
  if (written) written = WriteAllFd(fd, key, temp);
  if (written && ::fsync(fd) != 0) written = Errorf("sync {}: {}", temp, files::ErrnoText(errno));
  if (::close(fd) != 0 && written) written = Errorf("close {}: {}", temp, files::ErrnoText(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written.error();
  }

  int err = 0;
  if (::link(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
      // A file system without hard links: a rename still never exposes a partial key.
      err = ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    }
  }
  ::unlink(temp.c_str());  // after a link the key stays reachable under its final name
  if (err == EEXIST) return Publish::kAlreadyExists;
  if (err != 0) return Errorf("link {} {}: {}", temp, path, files::ErrnoText(err));
  SyncFolder(files::Dirname(path));
  return Publish::kCreated;
}

// The key file as this program leaves it: a file of the owner's alone. A symbolic link in its
// place is refused rather than followed, since whoever placed it would choose the key that
// new secrets are encrypted under; a file open to other users is narrowed to 0600 first.
Result<std::string> ReadKeyFile(const std::string& path, files::ReadError& kind) {
  kind = files::ReadError::kOther;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) kind = files::ReadError::kNotFound;
    if (err == ELOOP) return Errorf("{} is a symbolic link; the key is only read from a file of its own", path);
    return Errorf("open {}: {}", path, files::ErrnoText(err));
  }
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Errorf("stat {}: {}", path, files::ErrnoText(errno));
  const mode_t mode = st.st_mode & 0777;
  if ((mode & 0077) != 0) {
    if (::fchmod(fd, 0600) != 0) {
      return Errorf("chmod {}: {} (the file is open to other users, mode {:04o})", path, files::ErrnoText(errno),
                    mode);
    }
    log::Printf("[Crypto] {} was open to other users (mode {:04o}); narrowed to 0600", kKeyFileName, mode);
  }
  auto content = files::ReadOpenFile(fd, path);
  if (content) kind = files::ReadError::kNone;
  return content;
}

}  // namespace

Result<std::string> GetOrCreateKey() {
  auto home = files::HomeDir();
  if (!home) return Wrap("get home dir", home.error());
  std::string folder = files::Join(*home, kDataFolder);
  std::string path = files::Join(folder, kKeyFileName);

  files::ReadError kind = files::ReadError::kNone;
  auto content = ReadKeyFile(path, kind);
  if (content) return std::string(TrimSpace(*content));
  if (kind != files::ReadError::kNotFound) return Wrap("read key file", content.error());

  unsigned char raw[kKeySize];
  if (auto status = SecureRandomBytes(raw, sizeof raw); !status) return Wrap("generate key", status.error());
  std::string key = HexEncode(raw, sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);

  if (auto status = files::MkdirAll(folder, 0700); !status) return Wrap("create key dir", status.error());
  auto published = PublishKeyFile(path, key);
  if (!published) return Wrap("write key file", published.error());
  if (*published == Publish::kAlreadyExists) {
    auto existing = ReadKeyFile(path, kind);
    if (!existing) return Wrap("read key file", existing.error());
    return std::string(TrimSpace(*existing));
  }
  return key;
}

Result<std::string> Encrypt(std::string_view plaintext, std::string_view key) {
  auto key_bytes = DecodeKey(key);
  if (!key_bytes) return key_bytes.error();
  auto ctx = NewGcm(*key_bytes, CipherDirection::kEncrypt);
  OPENSSL_cleanse(key_bytes->data(), key_bytes->size());
  if (!ctx) return ctx.error();

  unsigned char iv[kIvSize];
  if (auto status = SecureRandomBytes(iv, sizeof iv); !status) return Wrap("generate iv", status.error());
  if (EVP_EncryptInit_ex(ctx->get(), nullptr, nullptr, nullptr, iv) != 1) {
    return Wrap("create gcm", OpenSslError("cannot set the IV"));
  }

  Bytes sealed(plaintext.size() + kTagSize);
  int len = 0;
  size_t total = 0;
  if (!plaintext.empty()) {
    if (plaintext.size() > static_cast<size_t>(INT32_MAX)) return Error("encrypt: secret too large");
    if (EVP_EncryptUpdate(ctx->get(), sealed.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1) {
      return Wrap("encrypt", OpenSslError("encryption failed"));
    }
    total = static_cast<size_t>(len);
  }
  if (EVP_EncryptFinal_ex(ctx->get(), sealed.data() + total, &len) != 1) {
    return Wrap("encrypt", OpenSslError("encryption failed"));
  }
  total += static_cast<size_t>(len);
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), sealed.data() + total) != 1) {
    return Wrap("encrypt", OpenSslError("cannot read the authentication tag"));
  }

  std::string out = Base64Encode(iv, sizeof iv);
  out.push_back(':');
  out += Base64Encode(sealed.data() + total, kTagSize);
  out.push_back(':');
  out += Base64Encode(sealed.data(), total);
  return out;
}

Result<std::string> Decrypt(std::string_view encrypted, std::string_view key) {
  // At most three pieces: a fourth segment stays inside the third and fails its decoding.
  size_t first = encrypted.find(':');
  size_t second = first == std::string_view::npos ? first : encrypted.find(':', first + 1);
  if (second == std::string_view::npos) return Error("invalid format: expected 3 colon-separated segments");

  auto iv = Base64Decode(encrypted.substr(0, first));
  if (!iv) return Wrap("decode iv", iv.error());
  auto tag = Base64Decode(encrypted.substr(first + 1, second - first - 1));
  if (!tag) return Wrap("decode auth tag", tag.error());
  auto ciphertext = Base64Decode(encrypted.substr(second + 1));
  if (!ciphertext) return Wrap("decode ciphertext", ciphertext.error());

  auto key_bytes = DecodeKey(key);
  if (!key_bytes) return key_bytes.error();
  auto ctx = NewGcm(*key_bytes, CipherDirection::kDecrypt);
  OPENSSL_cleanse(key_bytes->data(), key_bytes->size());
  if (!ctx) return ctx.error();

  // GCM would accept other nonce lengths, but every value this program writes has a
  // 12-byte one; anything else is damaged and must not reach the cipher.
  if (iv->size() != kIvSize) return Errorf("invalid iv: must be 12 bytes, got {}", iv->size());

  // The sealed block is ciphertext followed by the tag; its last 16 bytes are the tag, so a
  // short tag segment borrows from the ciphertext and fails authentication, as it should.
  Bytes sealed = std::move(*ciphertext);
  sealed.insert(sealed.end(), tag->begin(), tag->end());
  if (sealed.size() < kTagSize) return Error("decrypt: message authentication failed");
  size_t body = sealed.size() - kTagSize;
  if (body > static_cast<size_t>(INT32_MAX)) return Error("decrypt: message too large");

  if (EVP_DecryptInit_ex(ctx->get(), nullptr, nullptr, nullptr, iv->data()) != 1) {
    return Wrap("create gcm", OpenSslError("cannot set the IV"));
  }
  std::string plain(body, '\0');
  int len = 0;
  size_t total = 0;
  if (body > 0) {
    if (EVP_DecryptUpdate(ctx->get(), reinterpret_cast<unsigned char*>(plain.data()), &len, sealed.data(),
                          static_cast<int>(body)) != 1) {
      return Error("decrypt: message authentication failed");
    }
    total = static_cast<size_t>(len);
  }
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), sealed.data() + body) != 1) {
    return Wrap("decrypt", OpenSslError("cannot set the authentication tag"));
  }
  unsigned char tail[16];
  if (EVP_DecryptFinal_ex(ctx->get(), tail, &len) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(plain.data(), plain.size());
    return Error("decrypt: message authentication failed");
  }
  plain.resize(total);
  return plain;
}

}  // namespace veltrano::crypto
