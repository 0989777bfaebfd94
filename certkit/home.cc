/*
 * Keeps the per-user data folder: a personal certificate store file and private key files per
 * container. Readers get the store through a cache keyed on the file's identity, so an unchanged
 * file is decoded once and shared as an immutable snapshot; writers go through
 * UpdatePersonalStore, which holds an exclusive lock on a separate lock file while it rereads,
 * changes and atomically replaces the store. Key files are written the same atomic way, and loaded
 * keys are cached by path and identity, the cache handing out extra references. HomeDir decides
 * the root for both.
 */
#include "certkit/home.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "certkit/cert_context.h"
#include "certkit/last_error.h"

namespace certkit {
namespace {

constexpr char kStoreFolder[] = "stores";
constexpr char kStoreFile[] = "MY.store";
constexpr char kLockFile[] = "MY.lock";
constexpr char kKeysFolder[] = "keys";

// What tells two versions of a file apart without reading it.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  // A rename through ReplaceFile brings a new inode, so a replaced file never compares equal to
  // the cached one.
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Creates the folder and any missing parents, owner-only.
bool MakeFolders(const std::string& path) {
  // Starts at 1 so a leading slash is never created alone; each prefix ending before a slash, plus
  // the full path, is made, e.g. /a/b makes /a then /a/b. Existing folders are accepted.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(ErrnoToCode(errno));
  }
  return true;
}

bool ReadWholeFile(int fd, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t chunk[16384];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoToCode(errno));
    }
    if (n == 0) return true;
    out->insert(out->end(), chunk, chunk + n);
  }
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoToCode(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes a file in full under a temporary name and moves it into place.
bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) {
  std::string tmp = path + ".XXXXXX";
  // mkostemp fills the six X with a unique suffix in the target's folder, so the rename stays on
  // one filesystem and replaces the target atomically.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Fail(ErrnoToCode(errno));
  bool ok = WriteAll(fd, data, size) && ::fsync(fd) == 0;
  // An fsync failure sets no last error through Fail, so errno is recorded here; a WriteAll
  // failure already recorded one.
  if (!ok && LastError() == 0) SetLastError(ErrnoToCode(errno));
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = Fail(ErrnoToCode(errno));
  // The temporary file is removed on any failure, leaving the old target untouched.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::string EscapeContainer(const std::string& name) {
  // Empty names use kDefaultContainer. Letters, digits, - _ { } and dots after the first character
  // stay; every other byte becomes % and two hex digits, e.g. a space gives %20 and a leading dot
  // %2E, so names such as .. never become path parts.
  std::string n = name.empty() ? kDefaultContainer : name;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n.size(); ++i) {
    auto c = static_cast<unsigned char>(n[i]);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '{' || c == '}' || (c == '.' && i != 0);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

const char* KeyFileName(uint32_t key_spec) {
  return key_spec == CERTKIT_AT_KEYEXCHANGE ? "exchange.key" : "signature.key";
}

struct StoreCache {
  std::mutex mutex;
  std::string path;
  FileIdentity identity;
  std::shared_ptr<const std::vector<StoredCert>> certs;  // guarded by mutex
};

StoreCache& TheStoreCache() {
  // Allocated once and never destroyed, so it stays usable during static destruction.
  static auto* cache = new StoreCache;
  return *cache;
}

struct KeyCacheEntry {
  FileIdentity identity;
  // The cache's own reference; callers get separate ones.
  EVP_PKEY* key = nullptr;
};

struct KeyCache {
  std::mutex mutex;
  std::map<std::string, KeyCacheEntry> entries;  // guarded by mutex
};

KeyCache& TheKeyCache() {
  static auto* cache = new KeyCache;
  return *cache;
}

// On reaching this many entries the whole key cache is emptied before the new key goes in.
constexpr size_t kKeyCacheLimit = 64;

bool StorePaths(std::string* folder, std::string* store, std::string* lock) {
  std::string home;
  if (!HomeDir(&home)) return false;
  *folder = home + "/" + kStoreFolder;
  *store = *folder + "/" + kStoreFile;
  if (lock != nullptr) *lock = *folder + "/" + kLockFile;
  return true;
}

// Reads and decodes the store at `path`; a missing file is an empty store.
bool ReadStoreFile(const std::string& path, std::vector<StoredCert>* out, FileIdentity* identity) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      out->clear();
      *identity = FileIdentity{};
      return true;
    }
    return Fail(ErrnoToCode(errno));
  }
  struct stat st {};
  std::vector<uint8_t> bytes;
  bool ok = ::fstat(fd, &st) == 0 ? ReadWholeFile(fd, &bytes) : Fail(ErrnoToCode(errno));
  ::close(fd);
  if (!ok) return false;
  *identity = IdentityOf(st);
  // Identity comes from the same descriptor as the bytes, so a store replaced by rename meanwhile
  // cannot pair one version's bytes with another's identity.
  return DecodeFileStore(bytes.data(), bytes.size(), out);
}

}  // namespace

// Root chosen in order: CERTKIT_HOME if non-empty, XDG_DATA_HOME/certkit if absolute,
// HOME/.local/share/certkit, then the passwd entry's home; kErrFileNotFound when none is found.
bool HomeDir(std::string* out) {
  if (const char* home = std::getenv("CERTKIT_HOME"); home != nullptr && *home != '\0') {
    *out = home;
    return true;
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    *out = std::string(data) + "/certkit";
    return true;
  }
  const char* user_home = std::getenv("HOME");
  if (user_home == nullptr || *user_home == '\0') {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
      *out = std::string(found->pw_dir) + "/.local/share/certkit";
      return true;
    }
    return Fail(kErrFileNotFound);
  }
  *out = std::string(user_home) + "/.local/share/certkit";
  return true;
}

// Returns a shared read-only snapshot that callers may hold while the cache moves on to a newer
// file. A missing store gives a new empty vector that is not cached.
std::shared_ptr<const std::vector<StoredCert>> LoadPersonalStore() {
  std::string folder, path;
  if (!StorePaths(&folder, &path, nullptr)) return nullptr;
  StoreCache& cache = TheStoreCache();
  struct stat st {};
  // The cheap stat decides cache use; the mutex is not held while reading the file, so two threads
  // may both decode and the later one wins the cache.
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    SetLastError(ErrnoToCode(errno));
    return nullptr;
  }
  if (!exists) return std::make_shared<const std::vector<StoredCert>>();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.certs != nullptr && cache.path == path && cache.identity == IdentityOf(st)) {
      return cache.certs;
    }
  }
  auto certs = std::make_shared<std::vector<StoredCert>>();
  FileIdentity identity;
  if (!ReadStoreFile(path, certs.get(), &identity)) return nullptr;
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.path = path;
  cache.identity = identity;
  cache.certs = certs;
  return certs;
}

// Locks a separate lock file, because ReplaceFile swaps the store's inode and a lock on the store
// itself would stay on the old file. The store is reread from disk under the lock, not taken from
// the cache; if change returns false nothing is written.
bool UpdatePersonalStore(const std::function<bool(std::vector<StoredCert>&)>& change) {
  std::string folder, path, lock_path;
  if (!StorePaths(&folder, &path, &lock_path) || !MakeFolders(folder)) return false;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return Fail(ErrnoToCode(errno));
  // Waits for the lock, retrying only when a signal interrupts.
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      SetLastError(ErrnoToCode(errno));
      ::close(lock_fd);
      return false;
    }
  }
  std::vector<StoredCert> certs;
  FileIdentity identity;
  bool ok = ReadStoreFile(path, &certs, &identity) && change(certs);
  if (ok) {
    std::vector<uint8_t> bytes = EncodeFileStore(certs);
    ok = ReplaceFile(path, bytes.data(), bytes.size());
  }
  ::flock(lock_fd, LOCK_UN);
  ::close(lock_fd);
  return ok;
}

// Index of the first element whose stored identifier equals id, or -1.
long FindByKeyIdentifier(const std::vector<StoredCert>& certs, const std::vector<uint8_t>& id) {
  std::vector<uint8_t> candidate;
  for (size_t i = 0; i < certs.size(); ++i) {
    if (StoredKeyIdentifier(certs[i], &candidate) && candidate == id) return static_cast<long>(i);
  }
  return -1;
}

// Matches on identical DER bytes. With inherit, old properties whose id the new copy lacks are
// moved over, so new values win on conflicts, and the copy takes the old one's place. Returns its
// index, the last one when appended.
size_t AddReplaceExisting(std::vector<StoredCert>* certs, StoredCert cert, bool inherit) {
  for (size_t i = 0; i < certs->size(); ++i) {
    StoredCert& old = (*certs)[i];
    if (old.der != cert.der) continue;
    if (inherit) {
      for (Property& p : old.props) {
        if (FindProperty(cert.props, p.id) == nullptr) cert.props.push_back(std::move(p));
      }
    }
    old = std::move(cert);
    return i;
  }
  certs->push_back(std::move(cert));
  return certs->size() - 1;
}

std::string ContainerKeyPath(const std::string& home, const std::string& container,
                             uint32_t key_spec) {
  return home + "/" + kKeysFolder + "/" + EscapeContainer(container) + "/" + KeyFileName(key_spec);
}

EVP_PKEY* LoadContainerKey(const std::string& container, uint32_t key_spec) {
  std::string home;
  if (!HomeDir(&home)) return nullptr;
  std::string path = ContainerKeyPath(home, container, key_spec);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err != ENOENT) {
      SetLastError(ErrnoToCode(err));
      return nullptr;
    }
    std::string folder = path.substr(0, path.rfind('/'));
    struct stat st {};
    // A missing key file inside an existing container folder is kErrNoKey; a missing folder is
    // kErrBadKeyset.
    SetLastError(::stat(folder.c_str(), &st) == 0 ? kErrNoKey : kErrBadKeyset);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetLastError(ErrnoToCode(errno));
    ::close(fd);
    return nullptr;
  }
  FileIdentity identity = IdentityOf(st);
  KeyCache& cache = TheKeyCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.entries.find(path);
    // Cache hit only when the file is unchanged; the added reference belongs to the caller, who
    // must free it.
    if (it != cache.entries.end() && it->second.identity == identity) {
      ::close(fd);
      EVP_PKEY_up_ref(it->second.key);
      return it->second.key;
    }
  }
  std::vector<uint8_t> pem;
  bool ok = ReadWholeFile(fd, &pem);
  ::close(fd);
  if (!ok) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key =
      bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // Wipes the PEM text from memory once parsed.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (key == nullptr) {
    SetLastError(kErrBadKey);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.entries.size() >= kKeyCacheLimit) {
    for (auto& [name, entry] : cache.entries) EVP_PKEY_free(entry.key);
    cache.entries.clear();
  }
  // Replaces any stale key for this path, freeing the cache's old reference; the extra up_ref
  // gives the caller its own.
  KeyCacheEntry& entry = cache.entries[path];
  EVP_PKEY_free(entry.key);
  entry.identity = identity;
  entry.key = key;
  EVP_PKEY_up_ref(key);
  return key;
}

bool ContainerKeyExists(const std::string& container, uint32_t key_spec) {
  std::string home;
  if (!HomeDir(&home)) return false;
  struct stat st {};
  return ::stat(ContainerKeyPath(home, container, key_spec).c_str(), &st) == 0;
}

bool SaveContainerKey(const std::string& container, uint32_t key_spec, EVP_PKEY* key) {
  std::string home;
  if (!HomeDir(&home)) return false;
  std::string path = ContainerKeyPath(home, container, key_spec);
  if (!MakeFolders(path.substr(0, path.rfind('/')))) return false;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return Fail(kErrNoMemory);
  // PKCS#8 PEM, which LoadContainerKey parses back; ReplaceFile creates the file with mode 0600.
  bool ok = PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (!ok) {
    BIO_free(bio);
    return Fail(kErrBadKey);
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  ok = ReplaceFile(path, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len));
  BIO_free(bio);
  return ok;
}

// Removes both key files, then the folder. Missing files are accepted; true when the folder is
// removed or at least one file was, kErrBadKeyset when neither. rmdir fails while other files
// remain, which still counts as success if a key was removed.
bool DeleteContainer(const std::string& container) {
  std::string home;
  if (!HomeDir(&home)) return false;
  std::string sig = ContainerKeyPath(home, container, CERTKIT_AT_SIGNATURE);
  std::string folder = sig.substr(0, sig.rfind('/'));
  bool any = false;
  for (uint32_t spec : {CERTKIT_AT_SIGNATURE, CERTKIT_AT_KEYEXCHANGE}) {
    std::string path = ContainerKeyPath(home, container, spec);
    if (::unlink(path.c_str()) == 0) {
      any = true;
    } else if (errno != ENOENT) {
      return Fail(ErrnoToCode(errno));
    }
  }
  if (::rmdir(folder.c_str()) == 0) return true;
  return any ? true : Fail(kErrBadKeyset);
}

}  // namespace certkit
