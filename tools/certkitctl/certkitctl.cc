// certkitctl: manages the certificate home that libcertkit works on: the
// user's default signature key, and certificates with their private keys in
// the personal store "MY". One command per run; the store is updated under
// its lock, so the tool may run while programs use the library.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "certkit/cert_context.h"
#include "certkit/home.h"
#include "certkit/last_error.h"
#include "certkit/store_format.h"
#include "include/certkit.h"

namespace {

using certkit::StoredCert;

// Exit codes: 0 on success, 1 when a command fails at run time, and 2 for a usage error, which
// also prints the relevant help.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kMainHelp[] =
    "usage: certkitctl <command> [options]\n"
    "\n"
    "Manages the certificate home of libcertkit: the default signature key of\n"
    "the user and the certificates of the personal store \"MY\" with their keys.\n"
    "The home is $CERTKIT_HOME, else $XDG_DATA_HOME/certkit, else\n"
    "~/.local/share/certkit.\n"
    "\n"
    "commands:\n"
    "  init-key   create the default signature key\n"
    "  import     add a certificate with its private key to \"MY\"\n"
    "  list       show the certificates in \"MY\"\n"
    "  export     write a certificate of \"MY\" to a file\n"
    "  remove     take a certificate out of \"MY\", with its key\n"
    "  home       print the certificate home's folder\n"
    "\n"
    "Run 'certkitctl <command> --help' for a command's options.\n";

const char kInitKeyHelp[] =
    "usage: certkitctl init-key [--type rsa|ec] [--bits N] [--force]\n"
    "\n"
    "Creates the user's default signature key, the key that get_cert_key_info,\n"
    "get_cert_key_blob and make_simple_sign_by_cert use.\n"
    "\n"
    "  --type rsa|ec  key type (default rsa; ec is P-256)\n"
    "  --bits N       RSA key size, 2048 to 8192 (default 2048)\n"
    "  --force        replace an existing default key\n";

const char kImportHelp[] =
    "usage: certkitctl import --pkcs12 FILE [--password-file FILE | --password-env VAR]\n"
    "       certkitctl import --cert FILE --key FILE [--password-file FILE | --password-env VAR]\n"
    "         [--container NAME] [--as-default]\n"
    "\n"
    "Adds a certificate to \"MY\" and binds it to its private key, which is kept\n"
    "in a key container readable by the owner only. A certificate already in\n"
    "\"MY\" is replaced.\n"
    "\n"
    "  --pkcs12 FILE         a PKCS #12 file with the certificate and its key\n"
    "  --cert FILE           the certificate, PEM or DER\n"
    "  --key FILE            its private key, PEM (PKCS #8 or traditional)\n"
    "  --password-file FILE  the password, the file's first line\n"
    "  --password-env VAR    the password, from an environment variable\n"
    "  --container NAME      the key container (default: cert-<thumbprint>)\n"
    "  --as-default          also make the key the default signature key\n";

const char kListHelp[] =
    "usage: certkitctl list\n"
    "\n"
    "Shows one line per certificate in \"MY\": SHA-1 thumbprint, end of\n"
    "validity, key container (\"-\" when none is bound) and subject.\n";

const char kExportHelp[] =
    "usage: certkitctl export THUMBPRINT --out FILE [--format pem|der|store]\n"
    "\n"
    "Writes a certificate of \"MY\", chosen by its thumbprint or a unique\n"
    "prefix of it. The private key is never exported.\n"
    "\n"
    "  --out FILE      the file to write (replaced)\n"
    "  --format        pem (default), der, or store: a store file with the\n"
    "                  certificate and its properties, as\n"
    "                  export_store_certificate writes it\n";

const char kRemoveHelp[] =
    "usage: certkitctl remove THUMBPRINT [--keep-key]\n"
    "\n"
    "Takes a certificate out of \"MY\", chosen by its thumbprint or a unique\n"
    "prefix of it, and deletes its key container unless another certificate\n"
    "is bound to it or it is the default container.\n"
    "\n"
    "  --keep-key      leave the key container in place\n";

const char kHomeHelp[] =
    "usage: certkitctl home\n"
    "\n"
    "Prints the folder of the certificate home.\n";

// Prints the message with the tool's prefix to stderr and returns kFailed, so a command can end
// with return Fail(...).
int Fail(const std::string& message) {
  std::fprintf(stderr, "certkitctl: %s\n", message.c_str());
  return kFailed;
}

// Works like Fail but follows the message with a blank line and the given help text, and returns
// kUsage.
int UsageError(const std::string& message, const char* help) {
  std::fprintf(stderr, "certkitctl: %s\n\n%s", message.c_str(), help);
  return kUsage;
}

// Takes the most recent code in OpenSSL's error queue, then clears the whole queue so that a later
// message never shows a stale reason. The result starts with a space so it can be appended
// straight to a message. It is empty when the queue held nothing or the code has no reason text.
std::string OpenSslReason() {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return {};
  const char* reason = ERR_reason_error_string(e);
  return reason != nullptr ? std::string(" (") + reason + ")" : std::string();
}

// Formats the library's last error as 0x followed by eight uppercase hex digits; for example, 5
// becomes 0x00000005.
std::string ServiceError() {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", certkit::LastError());
  return code;
}

// Options of one command: flags and "--name value" pairs, plus positionals.
struct Options {
  // Keyed by the option as typed, leading dashes included. A value option given twice keeps its
  // last value.
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  std::vector<std::string> positionals;

  // True for a plain flag, and also for a value option that was given, whatever its value.
  bool Has(const std::string& flag) const {
    for (const std::string& f : flags) {
      if (f == flag) return true;
    }
    return values.count(flag) != 0;
  }
  std::optional<std::string> Value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// Fails on an option the command does not know.
bool ParseOptions(int argc, char** argv, const std::vector<std::string>& with_value,
                  const std::vector<std::string>& plain, Options* out, std::string* error) {
  // Any argument not starting with -- is a positional, so -h after a command is one too. A value
  // option takes the next argument as it stands, even one starting with --: "--out --format" sets
  // --out to "--format". Only exact names match, so --out=x is an unknown option. --help is known
  // to every command.
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      out->positionals.push_back(arg);
      continue;
    }
    bool known_value = false, known_flag = arg == "--help";
    for (const std::string& v : with_value) known_value |= v == arg;
    for (const std::string& p : plain) known_flag |= p == arg;
    if (known_value) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      out->values[arg] = argv[++i];
    } else if (known_flag) {
      out->flags.push_back(arg);
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

// Replaces out with the whole file, read as bytes. Returns false only when the file cannot be
// opened.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Truncates or creates the file. The result is the stream's state after the write, so a file that
// cannot be opened gives false.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The SHA-1 of the DER encoding as 40 lowercase hex digits. This is the form that list prints and
// that FindByThumbprint matches prefixes against.
std::string Thumbprint(const std::vector<uint8_t>& der) {
  return Hex(certkit::Sha1(der.data(), der.size()));
}

// With no buffer given, OpenSSL allocates the slash-separated one-line name. It is copied and then
// freed here; an empty string stands for a failure.
std::string Subject(X509* x509) {
  char* text = X509_NAME_oneline(X509_get_subject_name(x509), nullptr, 0);
  std::string out = text != nullptr ? text : "";
  OPENSSL_free(text);
  return out;
}

// Only the date of the end of validity, as year-month-day. Returns "?" when the ASN.1 time cannot
// be converted.
std::string NotAfter(X509* x509) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(x509), &tm) != 1) return "?";
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

// The password the options name; empty when none.
bool Password(const Options& options, std::string* password, std::string* error) {
  // --password-file wins when both options are given. Only the file's first line is used, with a
  // trailing CR removed for files with CRLF line ends. An environment variable must be set but may
  // be empty. With neither option the password is left as the caller passed it.
  if (auto file = options.Value("--password-file")) {
    std::ifstream in(*file);
    if (!in) {
      *error = "cannot read the password file " + *file;
      return false;
    }
    std::getline(in, *password);
    if (!password->empty() && password->back() == '\r') password->pop_back();
  } else if (auto var = options.Value("--password-env")) {
    const char* value = std::getenv(var->c_str());
    if (value == nullptr) {
      *error = "the environment variable " + *var + " is not set";
      return false;
    }
    *password = value;
  }
  return true;
}

// The one certificate of "MY" whose thumbprint starts with `prefix`.
bool FindByThumbprint(const std::vector<StoredCert>& certs, std::string prefix, size_t* index,
                      std::string* error) {
  // The prefix is lowercased first, so an uppercase thumbprint still matches. Every certificate is
  // checked. The index ends at the last match but counts only when there was exactly one; a prefix
  // matching two certificates is refused as not unique.
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (prefix.size() < 4 || prefix.find_first_not_of("0123456789abcdef") != std::string::npos) {
    *error = "a thumbprint is at least 4 hexadecimal digits";
    return false;
  }
  int matches = 0;
  for (size_t i = 0; i < certs.size(); ++i) {
    if (Thumbprint(certs[i].der).rfind(prefix, 0) == 0) {
      *index = i;
      ++matches;
    }
  }
  if (matches == 1) return true;
  *error = matches == 0 ? "no certificate in \"MY\" has the thumbprint " + prefix
                        : "the thumbprint " + prefix + " is not unique; give more digits";
  return false;
}

// The key binding is taken from the certificate's key provider info property. Returns nullopt when
// that property is missing or cannot be decoded, which callers treat as no key bound.
std::optional<certkit::KeyProvInfo> BindingOf(const StoredCert& cert) {
  const std::vector<uint8_t>* prop = certkit::FindProperty(cert.props, certkit::kPropKeyProvInfo);
  certkit::KeyProvInfo info;
  if (prop == nullptr || !certkit::DecodeKeyProvInfo(prop->data(), prop->size(), &info)) {
    return std::nullopt;
  }
  return info;
}

int InitKey(const Options& options) {
  std::string type = options.Value("--type").value_or("rsa");
  // atoi turns a non-numeric --bits into 0, which the range check below refuses. For ec the size
  // is checked but not used.
  int bits = std::atoi(options.Value("--bits").value_or("2048").c_str());
  if (type != "rsa" && type != "ec") return UsageError("--type is rsa or ec", kInitKeyHelp);
  if (bits < 2048 || bits > 8192) return UsageError("--bits is 2048 to 8192", kInitKeyHelp);
  // The existence check runs before any key is generated. --force skips it, and the save then
  // replaces the default key.
  if (!options.Has("--force") &&
      certkit::ContainerKeyExists(certkit::kDefaultContainer, CERTKIT_AT_SIGNATURE)) {
    return Fail("a default signature key exists already; --force replaces it");
  }
  EVP_PKEY* key = type == "rsa" ? EVP_RSA_gen(static_cast<unsigned>(bits)) : EVP_EC_gen("P-256");
  if (key == nullptr) return Fail("cannot generate the key" + OpenSslReason());
  bool saved = certkit::SaveContainerKey(certkit::kDefaultContainer, CERTKIT_AT_SIGNATURE, key);
  EVP_PKEY_free(key);
  if (!saved) return Fail("cannot save the key: error " + ServiceError());
  std::printf("created the default signature key (%s)\n",
              type == "rsa" ? ("RSA " + std::to_string(bits)).c_str() : "EC P-256");
  return kOk;
}

// The certificate and key the import options name.
bool LoadImport(const Options& options, X509** cert, EVP_PKEY** key, std::string* error) {
  // The password is resolved first, so a bad password option fails before any file is read.
  std::string password;
  if (!Password(options, &password, error)) return false;
  // --pkcs12 takes precedence: when it is given, --cert and --key are ignored.
  if (auto p12_file = options.Value("--pkcs12")) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(*p12_file, &bytes)) {
      *error = "cannot read " + *p12_file;
      return false;
    }
    const unsigned char* p = bytes.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (p12 == nullptr) {
      *error = *p12_file + " is not a PKCS #12 file" + OpenSslReason();
      return false;
    }
    // Extra CA certificates in the file are not asked for. A file that yields no key or no
    // certificate is refused like a wrong password. Whatever was set before a failure is freed by
    // the caller.
    bool ok = PKCS12_parse(p12, password.c_str(), key, cert, nullptr) == 1;
    PKCS12_free(p12);
    if (!ok || *cert == nullptr || *key == nullptr) {
      *error = "cannot open " + *p12_file + " (wrong password, or no certificate and key)" +
               OpenSslReason();
      return false;
    }
    return true;
  }
  auto cert_file = options.Value("--cert");
  auto key_file = options.Value("--key");
  if (!cert_file || !key_file) {
    *error = "give --pkcs12, or --cert with --key";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(*cert_file, &bytes)) {
    *error = "cannot read " + *cert_file;
    return false;
  }
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (*cert == nullptr) {
    const unsigned char* p = bytes.data();
    *cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  }
  if (*cert == nullptr) {
    *error = *cert_file + " holds no certificate" + OpenSslReason();
    return false;
  }
  if (!ReadFile(*key_file, &bytes)) {
    *error = "cannot read " + *key_file;
    return false;
  }
  bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, password.data());
  BIO_free(bio);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (*key == nullptr) {
    *error = *key_file + " holds no private key, or the password is wrong" + OpenSslReason();
    return false;
  }
  return true;
}

int Import(const Options& options) {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::string error;
  // Freeing null is a no-op, so partial results are freed either way. A failure after the user
  // named a source (--pkcs12 or --cert) is a run-time failure. Otherwise no source was named,
  // which is a usage error, and --key alone counts as that.
  if (!LoadImport(options, &cert, &key, &error)) {
    X509_free(cert);
    EVP_PKEY_free(key);
    return options.Has("--pkcs12") || options.Has("--cert") ? Fail(error)
                                                            : UsageError(error, kImportHelp);
  }
  int result = kOk;
  unsigned char* der = nullptr;
  int der_len = i2d_X509(cert, &der);
  std::vector<uint8_t> encoded(der, der + (der_len > 0 ? der_len : 0));
  OPENSSL_free(der);
  std::string thumbprint = Thumbprint(encoded);
  std::string container = options.Value("--container").value_or("cert-" + thumbprint);
  certkit_certificate* context = certkit::NewContext(encoded.data(), encoded.size());
  std::vector<uint8_t> key_id;
  // The checks and saves run in this order so the key is known to match before anything is
  // written, and the key container holds the key before the store binds the certificate to it.
  if (X509_check_private_key(cert, key) != 1) {
    result = Fail("the private key does not belong to the certificate");
  } else if (context == nullptr || !certkit::KeyIdentifier(*context, &key_id)) {
    result = Fail("the certificate cannot be read: error " + ServiceError());
  } else if (!certkit::SaveContainerKey(container, CERTKIT_AT_SIGNATURE, key)) {
    result = Fail("cannot save the key: error " + ServiceError());
  } else if (options.Has("--as-default") &&
             !certkit::SaveContainerKey(certkit::kDefaultContainer, CERTKIT_AT_SIGNATURE, key)) {
    result = Fail("cannot save the default key: error " + ServiceError());
  } else {
    // The binding names the container and the provider and marks the key as a signature key. It is
    // what BindingOf reads back and what list shows.
    certkit::KeyProvInfo binding;
    binding.has_container = true;
    binding.container = container;
    binding.has_provider = true;
    binding.provider = certkit::kProviderName;
    binding.provider_type = CERTKIT_PROV_RSA_SIG;
    binding.key_spec = CERTKIT_AT_SIGNATURE;
    StoredCert stored{encoded, {}};
    certkit::SetProperty(&stored.props, certkit::kPropKeyIdentifier, key_id);
    certkit::SetProperty(&stored.props, certkit::kPropKeyProvInfo,
                         certkit::EncodeKeyProvInfo(binding));
    // A certificate imported again under another container leaves its old
    // container unused; it goes, unless something else still needs it.
    std::string orphan;
    // Runs on the store's certificates under its lock. If the same certificate was bound to
    // another container, that container becomes the orphan. After the replacement, any certificate
    // still bound to it clears the orphan again. For example, importing a certificate kept in a,
    // now with --container b, deletes a unless another certificate uses it.
    bool ok = certkit::UpdatePersonalStore([&](std::vector<StoredCert>& certs) {
      for (const StoredCert& old : certs) {
        auto b = BindingOf(old);
        if (old.der == stored.der && b && b->has_container && b->container != container) {
          orphan = b->container;
        }
      }
      certkit::AddReplaceExisting(&certs, std::move(stored), /*inherit=*/true);
      for (const StoredCert& other : certs) {
        auto b = BindingOf(other);
        if (b && b->container == orphan) orphan.clear();
      }
      return true;
    });
    if (!ok) {
      result = Fail("cannot update the personal store: error " + ServiceError());
    } else {
      std::printf("imported %s %s (key container %s)\n", thumbprint.c_str(), Subject(cert).c_str(),
                  container.c_str());
      // The orphan is deleted only after the store has been written, and never when it is the
      // default container. A failed deletion is passed over silently.
      if (!orphan.empty() && orphan != certkit::kDefaultContainer &&
          certkit::DeleteContainer(orphan)) {
        std::printf("deleted key container %s\n", orphan.c_str());
      }
    }
  }
  // Every path after LoadImport ends here, so the context, certificate and key are each freed
  // once; the context may be null.
  certkit::FreeContext(context);
  X509_free(cert);
  EVP_PKEY_free(key);
  return result;
}

// Prints one line per stored certificate, with columns separated by two spaces: thumbprint, end of
// validity, container and subject. A binding with no container name shows (default) and no binding
// shows -. An undecodable certificate is still listed, with ? and a placeholder subject.
int List(const Options&) {
  auto store = certkit::LoadPersonalStore();
  if (store == nullptr) return Fail("cannot read the personal store: error " + ServiceError());
  for (const StoredCert& stored : *store) {
    X509* x509 = certkit::DecodeCertificate(stored.der.data(), stored.der.size(), nullptr);
    auto binding = BindingOf(stored);
    std::string container =
        binding && binding->has_container ? binding->container : (binding ? "(default)" : "-");
    std::printf("%s  %s  %s  %s\n", Thumbprint(stored.der).c_str(),
                x509 != nullptr ? NotAfter(x509).c_str() : "?", container.c_str(),
                x509 != nullptr ? Subject(x509).c_str() : "(unreadable certificate)");
    X509_free(x509);
  }
  return kOk;
}

int Export(const Options& options) {
  // Arguments are checked before the store is loaded, so a usage error never touches the store.
  if (options.positionals.size() != 1) return UsageError("give one thumbprint", kExportHelp);
  auto out = options.Value("--out");
  if (!out) return UsageError("--out is needed", kExportHelp);
  std::string format = options.Value("--format").value_or("pem");
  if (format != "pem" && format != "der" && format != "store") {
    return UsageError("--format is pem, der or store", kExportHelp);
  }
  auto store = certkit::LoadPersonalStore();
  if (store == nullptr) return Fail("cannot read the personal store: error " + ServiceError());
  size_t at = 0;
  std::string error;
  if (!FindByThumbprint(*store, options.positionals[0], &at, &error)) return Fail(error);
  const StoredCert& stored = (*store)[at];
  std::vector<uint8_t> bytes;
  // der writes the stored bytes as they are. store writes a one-certificate store file with the
  // certificate's properties. pem re-encodes through OpenSSL. None of them carries the private
  // key.
  if (format == "der") {
    bytes = stored.der;
  } else if (format == "store") {
    bytes = certkit::EncodeFileStore({stored});
  } else {
    X509* x509 = certkit::DecodeCertificate(stored.der.data(), stored.der.size(), nullptr);
    if (x509 == nullptr) return Fail("the certificate in the store cannot be read");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x509);
    char* data = nullptr;
    // The memory BIO's data is copied out before the BIO is freed, since the pointer refers into
    // the BIO's own buffer.
    long len = BIO_get_mem_data(bio, &data);
    bytes.assign(data, data + len);
    BIO_free(bio);
    X509_free(x509);
  }
  if (!WriteFile(*out, bytes)) return Fail("cannot write " + *out);
  return kOk;
}

int Remove(const Options& options) {
  if (options.positionals.size() != 1) return UsageError("give one thumbprint", kRemoveHelp);
  std::string error;
  std::optional<certkit::KeyProvInfo> binding;
  bool container_shared = false;
  std::string thumbprint;
  // Everything that depends on the store's contents happens in one locked update. It finds the
  // certificate, notes its full thumbprint and binding, erases it, then checks whether a remaining
  // certificate names the same container. A non-empty error afterwards tells a lookup failure
  // apart from a store failure.
  bool ok = certkit::UpdatePersonalStore([&](std::vector<StoredCert>& certs) {
    size_t at = 0;
    if (!FindByThumbprint(certs, options.positionals[0], &at, &error)) return false;
    thumbprint = Thumbprint(certs[at].der);
    binding = BindingOf(certs[at]);
    certs.erase(certs.begin() + static_cast<long>(at));
    for (const StoredCert& other : certs) {
      auto b = BindingOf(other);
      container_shared |= binding && b && b->container == binding->container;
    }
    return true;
  });
  if (!ok)
    return Fail(error.empty() ? "cannot update the personal store: error " + ServiceError()
                              : error);
  std::printf("removed %s\n", thumbprint.c_str());
  // The container is deleted only when the certificate had a named one, no remaining certificate
  // shares it, --keep-key is absent and it is not the default container. For example, when two
  // certificates are bound to one container, removing one keeps the container.
  bool delete_key = binding && binding->has_container && !container_shared &&
                    !options.Has("--keep-key") && binding->container != certkit::kDefaultContainer;
  if (delete_key) {
    // The certificate is already out of the store when this fails, so exit code 1 here does not
    // mean that nothing changed.
    if (!certkit::DeleteContainer(binding->container)) {
      return Fail("cannot delete the key container " + binding->container + ": error " +
                  ServiceError());
    }
    std::printf("deleted key container %s\n", binding->container.c_str());
  }
  return kOk;
}

int Home(const Options&) {
  std::string home;
  if (!certkit::HomeDir(&home)) return Fail("no certificate home: set CERTKIT_HOME or HOME");
  std::printf("%s\n", home.c_str());
  return kOk;
}

// One entry of the command table: its handler, its help text, and the options it accepts with and
// without a value.
struct Command {
  const char* name;
  int (*run)(const Options&);
  const char* help;
  std::vector<std::string> with_value;
  std::vector<std::string> plain;
};

}  // namespace

int main(int argc, char** argv) {
  const Command commands[] = {
      {"init-key", InitKey, kInitKeyHelp, {"--type", "--bits"}, {"--force"}},
      {"import",
       Import,
       kImportHelp,
       {"--pkcs12", "--cert", "--key", "--password-file", "--password-env", "--container"},
       {"--as-default"}},
      {"list", List, kListHelp, {}, {}},
      {"export", Export, kExportHelp, {"--out", "--format"}, {}},
      {"remove", Remove, kRemoveHelp, {}, {"--keep-key"}},
      {"home", Home, kHomeHelp, {}, {}},
  };
  // Without a command, the main help goes to stderr with exit code 2. When asked for, it goes to
  // stdout with exit code 0.
  if (argc < 2) {
    std::fputs(kMainHelp, stderr);
    return kUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kMainHelp, stdout);
    return kOk;
  }
  for (const Command& command : commands) {
    if (name != command.name) continue;
    Options options;
    std::string error;
    // Options start after the command name. --help is checked only after parsing, so an unknown
    // option next to it is still a usage error.
    if (!ParseOptions(argc - 2, argv + 2, command.with_value, command.plain, &options, &error)) {
      return UsageError(error, command.help);
    }
    if (options.Has("--help")) {
      std::fputs(command.help, stdout);
      return kOk;
    }
    return command.run(options);
  }
  return UsageError("unknown command " + name, kMainHelp);
}
