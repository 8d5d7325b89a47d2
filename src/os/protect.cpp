#include "os/protect.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "corvane/build_settings.hpp"
#include "util/crypto.hpp"

namespace corvane::os {
namespace {

constexpr char kMagic[] = "CVT1";
constexpr std::size_t kMagicLen = 4, kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::mutex key_mutex;

Result<std::string> read_key(const fs::path& dir) {
  if (dir.empty()) return err("no folder for the token key");
  const fs::path path = dir / "token-key";
  auto bytes = read_file(path);
  if (!bytes) return err(file_error("Can't read", path, bytes.error()));
  if (bytes->size() != kKeyLen) return err(file_error("Can't use", path, "the token key has the wrong size"));
  return bytes;
}

Result<std::string> load_or_create_key(const fs::path& dir) {
  if (dir.empty()) return err("no folder for the token key");
  std::lock_guard<std::mutex> g(key_mutex);
  const fs::path path = dir / "token-key";
  auto existing = read_file_if_exists(path);
  if (!existing) return err(file_error("Can't read", path, existing.error()));
  if (*existing && (*existing)->size() == kKeyLen) return std::move(**existing);
  // A key of any other size never encrypted a token: it is replaced, where a
  // missing one is only made.
  const bool replace = existing->has_value();
  std::error_code ec;
  fs::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  auto key = random_bytes(kKeyLen);
  if (!key) return std::move(key).take_error();
  fs::path tmp = dir / "token-key.corvane-tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err(file_error("Can't write", tmp, errno));
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size()) &&
            ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok) return err(file_error("Can't write", tmp, e));
  if (replace) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) return err(file_error("Can't write", path, errno));
  } else {
    // Never replace a key another writer made first: that would orphan its token.
    if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) return err(file_error("Can't write", path, errno));
    ::unlink(tmp.c_str());
  }
  return read_key(dir);
}

}  // namespace

fs::path default_secret_dir(const Env& env) {
  auto base = xdg_base_dir(env, "XDG_CONFIG_HOME", ".config");
  if (!base) return {};  // no private place for the key: the token is not stored
  return *base / build::identifier;
}

Result<std::string> protect(const std::string& plain, const fs::path& secret_dir) {
  auto key = load_or_create_key(secret_dir);
  if (!key) return std::move(key).take_error();
  auto nonce_bytes = random_bytes(kNonceLen);
  if (!nonce_bytes) return std::move(nonce_bytes).take_error();
  const auto* nonce = reinterpret_cast<const unsigned char*>(nonce_bytes->data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(kMagic, kMagicLen);
  out.append(*nonce_bytes);
  std::string ct(plain.size() + kTagLen, '\0');
  int len = 0, fin = 0;
  auto* k = reinterpret_cast<const unsigned char*>(key->data());
  auto* ctp = reinterpret_cast<unsigned char*>(ct.data());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ctp, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ctp + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, ctp + len + fin) != 1)
    return err("encryption failed");
  out.append(ct.data(), static_cast<std::size_t>(len + fin) + kTagLen);
  return out;
}

std::optional<std::string> unprotect(const std::string& blob, const fs::path& secret_dir) {
  if (blob.size() < kMagicLen + kNonceLen + kTagLen || blob.compare(0, kMagicLen, kMagic) != 0) return std::nullopt;
  auto key = read_key(secret_dir);
  if (!key) return std::nullopt;
  auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kMagicLen);
  auto* ct = reinterpret_cast<const unsigned char*>(blob.data() + kMagicLen + kNonceLen);
  int ct_len = static_cast<int>(blob.size() - kMagicLen - kNonceLen - kTagLen);
  std::string tag = blob.substr(blob.size() - kTagLen);
  std::string plain(static_cast<std::size_t>(ct_len), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  auto* pp = reinterpret_cast<unsigned char*>(plain.data());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                         nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), pp, &len, ct, ct_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), pp + len, &fin) != 1)
    return std::nullopt;
  plain.resize(static_cast<std::size_t>(len + fin));
  return plain;
}

}  // namespace corvane::os
