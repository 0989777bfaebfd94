// The certificate home: the user's personal store "MY" and key containers.
//
// Layout under the home ($CERTKIT_HOME, else $XDG_DATA_HOME/certkit, else
// ~/.local/share/certkit):
//   stores/MY.store            the personal store, a file store
//   stores/MY.lock             taken while the store is rewritten
//   keys/<container>/signature.key, keys/<container>/exchange.key
//                              private keys, PKCS #8 PEM, mode 0600
// Folders are made on first write with mode 0700. A store is rewritten whole
// into a temporary file and renamed over the old one, so readers never see a
// half-written store and need no lock; writers of all processes serialise on
// the lock file. Container names are escaped into file names, so any name,
// including those of stores from other systems, stays inside keys/.
//
// Any thread. Loaded keys and stores are cached per process and checked
// against the file's identity on every use, so changes by other processes
// are seen at once.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certkit/store_format.h"

namespace certkit {

inline constexpr char kProviderName[] = "certkit";
inline constexpr char kDefaultContainer[] = "default";

// The home folder, or false (kErrFileNotFound) when none can be determined.
bool HomeDir(std::string* out);

// The personal store "MY". Load reads it (a missing store is empty; null on
// failure); Update
// runs `change` on the current contents under the lock and writes the result
// back when it returns true. Both fail with the last error set.
std::shared_ptr<const std::vector<StoredCert>> LoadPersonalStore();
bool UpdatePersonalStore(const std::function<bool(std::vector<StoredCert>&)>& change);

// Index of the first certificate with that key identifier, or -1.
long FindByKeyIdentifier(const std::vector<StoredCert>& certs, const std::vector<uint8_t>& id);

// Adds a certificate, replacing an identical one (same encoded bytes). With
// `inherit`, properties of the replaced copy that the new one lacks are kept.
// Returns the index of the added copy.
size_t AddReplaceExisting(std::vector<StoredCert>* certs, StoredCert cert, bool inherit);

// A key of a container: `key_spec` is CERTKIT_AT_SIGNATURE or
// CERTKIT_AT_KEYEXCHANGE; an empty name is the default container. Load fails
// with kErrBadKeyset when the container does not exist and kErrNoKey when it
// lacks that key. The caller owns the returned reference.
EVP_PKEY* LoadContainerKey(const std::string& container, uint32_t key_spec);
bool SaveContainerKey(const std::string& container, uint32_t key_spec, EVP_PKEY* key);
bool ContainerKeyExists(const std::string& container, uint32_t key_spec);
bool DeleteContainer(const std::string& container);

// The file name a container's key lives in (for tools and tests).
std::string ContainerKeyPath(const std::string& home, const std::string& container,
                             uint32_t key_spec);

}  // namespace certkit
