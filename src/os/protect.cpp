/*
 * Keeps a per-user key file and seals small secrets with it using AES-256-GCM. A KeyTurn
 * serialises work on the key: it first takes one process-wide mutex, then an flock on
 * token-key.lock in the key's folder. protect needs a turn; it loads the key or makes one under a
 * temporary name that is then linked or renamed to token-key. unprotect only reads an existing key
 * and answers none on any mismatch.
 */
#include "os/protect.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "corvane/build_settings.hpp"
#include "util/crypto.hpp"

namespace corvane::os {
namespace {

constexpr char kMagic[] = "CVT1";
// The key fits AES-256; nonce and tag lengths fix the sealed layout magic, nonce, ciphertext, tag,
// so the smallest valid blob is 4 + 12 + 16 = 32 bytes.
constexpr std::size_t kMagicLen = 4, kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One mutex for the whole process, shared by every KeyTurn whatever folder it names.
std::mutex& key_mutex() {
  static auto* m = new std::mutex;  // never destroyed: detached threads may sign in at exit
  return *m;
}

Result<std::string> read_key(const fs::path& dir) {
  if (dir.empty()) return err("no folder for the token key");
  const fs::path path = dir / "token-key";
  auto bytes = read_file(path);
  if (!bytes) return err(file_error("Can't read", path, bytes.error()));
  if (bytes->size() != kKeyLen) return err(file_error("Can't use", path, "the token key has the wrong size"));
  return bytes;
}

// A new key in a file of its own name beside the key ("token-key.corvane-tmp-
// <random>", created exclusively), flushed to disk.
Result<fs::path> write_new_key(const fs::path& dir, const std::string& key) {
  const fs::path path = dir / "token-key";
  // Only a name that already exists leads to another try with a new 16-hex-digit suffix; 32 such
  // collisions end in EEXIST.
  for (int attempt = 0; attempt < 32; ++attempt) {
    auto suffix = random_bytes(8);
    if (!suffix) return std::move(suffix).take_error();
    fs::path tmp = dir / ("token-key.corvane-tmp-" + hex_encode(*suffix));
    // O_EXCL makes a fresh file or fails, and O_NOFOLLOW refuses a symbolic link at that name, so
    // nothing existing is written through.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return err(file_error("Can't write", path, errno));
    Status wrote = write_all(fd, key);
    // The mode is set to exactly 0600 whatever the umask allowed, and fsync puts the bytes on disk
    // before the name is put in place.
    if (wrote && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)) wrote = err(errno_text(errno));
    ::close(fd);
    if (!wrote) {
      ::unlink(tmp.c_str());
      return err(file_error("Can't write", path, wrote.error()));
    }
    return tmp;
  }
  return err(file_error("Can't write", path, EEXIST));
}

Result<std::string> load_or_create_key(const fs::path& dir) {
  if (dir.empty()) return err("no folder for the token key");
  const fs::path path = dir / "token-key";
  auto existing = read_file_if_exists(path);
  if (!existing) return err(file_error("Can't read", path, existing.error()));
  if (*existing && (*existing)->size() == kKeyLen) return std::move(**existing);
  // A key of any other size never encrypted a token: it is replaced, where a
  // missing one is only made.
  const bool replace = existing->has_value();
  auto key = random_bytes(kKeyLen);
  if (!key) return std::move(key).take_error();
  auto tmp = write_new_key(dir, *key);
  if (!tmp) return std::move(tmp).take_error();
  int placed = 0;
  // A wrong-size file is replaced by rename, while a missing key is made by link, which fails with
  // EEXIST instead of overwriting; then another writer's key stays and no error is reported.
  if (replace) {
    // A copy that takes no turn may have put a valid key there meanwhile: that
    // one stays, as its token is written with it.
    auto now = read_file_if_exists(path);
    if (!(now && *now && (*now)->size() == kKeyLen)) placed = ::rename(tmp->c_str(), path.c_str()) == 0 ? 0 : errno;
  } else if (::link(tmp->c_str(), path.c_str()) != 0 && errno != EEXIST) {
    placed = errno;  // never over a key another writer made first
  }
  ::unlink(tmp->c_str());  // after a rename: gone already
  if (placed != 0) return err(file_error("Can't write", path, placed));
  (void)flush_folder(dir);
  // Read back rather than returning the new key, because the key in place may be another writer's.
  return read_key(dir);
}

}  // namespace

fs::path default_secret_dir(const Env& env) {
  auto base = xdg_base_dir(env, "XDG_CONFIG_HOME", ".config");
  if (!base) return {};  // no private place for the key: the token is not stored
  return *base / build::identifier;
}

// The moved-from turn keeps fd -1, so only the new owner closes the lock file.
KeyTurn::KeyTurn(KeyTurn&& other) noexcept : hold_(std::move(other.hold_)), fd_(std::exchange(other.fd_, -1)) {}

KeyTurn::~KeyTurn() {
  // The other copies' turn first, then this process's.
  if (fd_ >= 0) ::close(fd_);
}

Result<KeyTurn> KeyTurn::take(const fs::path& secret_dir, bool make_folder, std::chrono::milliseconds limit) {
  KeyTurn turn;
  // The process mutex comes first and is held for the turn's whole life, even when no file lock
  // follows.
  turn.hold_ = std::unique_lock<std::mutex>(key_mutex());
  if (secret_dir.empty()) return turn;
  if (make_folder) {
    std::error_code ec;
    fs::create_directories(secret_dir, ec);
    ::chmod(secret_dir.c_str(), 0700);
  }
  const fs::path file = secret_dir / "token-key.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return turn;
  const int locked = lock_file_until(fd, std::chrono::steady_clock::now() + limit);
  // Only a timeout refuses the turn; the mutex is released as the discarded turn goes away.
  if (locked == ETIMEDOUT) {
    ::close(fd);
    return err("Another copy of Corvane Ravizav is still saving the sign-in \xE2\x80\x93 try again once it is done");
  }
  if (locked != 0) {
    // A file system without locks: the turn within this process still holds.
    ::close(fd);
    return turn;
  }
  turn.fd_ = fd;
  return turn;
}

Result<std::string> protect(const std::string& plain, const fs::path& secret_dir, const KeyTurn&) {
  auto key = load_or_create_key(secret_dir);
  if (!key) return std::move(key).take_error();
  auto nonce_bytes = random_bytes(kNonceLen);
  if (!nonce_bytes) return std::move(nonce_bytes).take_error();
  const auto* nonce = reinterpret_cast<const unsigned char*>(nonce_bytes->data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(kMagic, kMagicLen);
  out.append(*nonce_bytes);
  // GCM ciphertext has the plain's own length, so plain.size() + 16 bytes hold it and, right after
  // it, the tag.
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
  // For a 100-byte plain, len + fin is 100 and the result is 4 + 12 + 100 + 16 = 132 bytes.
  out.append(ct.data(), static_cast<std::size_t>(len + fin) + kTagLen);
  return out;
}

std::optional<std::string> unprotect(const std::string& blob, const fs::path& secret_dir) {
  if (blob.size() < kMagicLen + kNonceLen + kTagLen || blob.compare(0, kMagicLen, kMagic) != 0) return std::nullopt;
  // Uses read_key, so decrypting never creates or replaces a key.
  auto key = read_key(secret_dir);
  if (!key) return std::nullopt;
  auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kMagicLen);
  auto* ct = reinterpret_cast<const unsigned char*>(blob.data() + kMagicLen + kNonceLen);
  // The ciphertext lies between nonce and tag: a 132-byte blob gives 132 - 4 - 12 - 16 = 100
  // bytes.
  int ct_len = static_cast<int>(blob.size() - kMagicLen - kNonceLen - kTagLen);
  std::string tag = blob.substr(blob.size() - kTagLen);
  std::string plain(static_cast<std::size_t>(ct_len), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  auto* pp = reinterpret_cast<unsigned char*>(plain.data());
  // The tag is set before the final step, where GCM checks it; a wrong key or any altered byte
  // makes that step fail.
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
