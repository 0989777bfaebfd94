// certkitctl against the library: what the tool puts into the home is what
// the exports find and sign with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "include/certkit.h"
#include "tests/certkit/cert_factory.h"
#include "tests/support/test_env.h"

namespace certkit_test {
namespace {

// This is the SHA-1 of the DER certificate as 40 lowercase hex digits. The list output shows this
// form, and export and remove accept it or a prefix of it.
std::string Thumbprint(const MadeCert& cert) {
  unsigned char md[20];
  unsigned int n = 0;
  X509_digest(cert.x509(), EVP_sha1(), md, &n);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}

class CertkitctlTest : public ::testing::Test {
 protected:
  // Runs the built certkitctl through the shell, with standard error in output, and returns its
  // exit status.
  int Ctl(const std::string& args, std::string* output = nullptr) {
    return RunCommand(tqx::testing::BinPath("certkitctl") + " " + args, output);
  }
  bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  tqx::testing::TestEnvironment env_;
};

TEST_F(CertkitctlTest, HelpAndUsageErrors) {
  std::string out;
  EXPECT_EQ(Ctl("--help", &out), 0);
  EXPECT_NE(out.find("usage: certkitctl <command>"), std::string::npos);
  for (std::string command : {"init-key", "import", "list", "export", "remove", "home"}) {
    EXPECT_EQ(Ctl(command + " --help", &out), 0) << command;
    EXPECT_NE(out.find("usage: certkitctl " + command), std::string::npos) << out;
  }
  // Usage errors exit with 2: no command, an unknown command, an unknown option, a bad key type,
  // and export without a thumbprint.
  EXPECT_EQ(Ctl("", &out), 2);
  EXPECT_EQ(Ctl("frobnicate", &out), 2);
  EXPECT_EQ(Ctl("list --bogus", &out), 2);
  EXPECT_NE(out.find("unknown option --bogus"), std::string::npos);
  EXPECT_EQ(Ctl("init-key --type dsa", &out), 2);
  EXPECT_EQ(Ctl("export", &out), 2);
  EXPECT_EQ(Ctl("home", &out), 0);
  EXPECT_EQ(out, env_.certkit_home() + "\n");
}

TEST_F(CertkitctlTest, ImportedPkcs12SignsThroughTheLibraryAndIsRemovedWithItsKey) {
  MadeCert cert;
  tqx::testing::WriteFile("cert.pem", cert.CertPem());
  tqx::testing::WriteFile("key.pem", cert.KeyPem());
  tqx::testing::WriteFile("pw", "s3cret\n");
  std::string out;
  // The password s3cret matches the pw file, whose text ends with a newline.
  ASSERT_EQ(RunCommand("openssl pkcs12 -export -in cert.pem -inkey key.pem -out id.p12 "
                       "-passout pass:s3cret",
                       &out),
            0)
      << out;

  // Without --password-file the import fails with exit 1 and stores nothing.
  EXPECT_EQ(Ctl("import --pkcs12 id.p12", &out), 1) << "wrong (empty) password";
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), CERTKIT_E_NOT_FOUND);
  ASSERT_EQ(Ctl("import --pkcs12 id.p12 --password-file pw --container team", &out), 0) << out;
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), 0);

  const uint8_t data[] = {'h', 'i'};
  uint8_t message[4096];
  uint32_t size = sizeof message;
  // size goes in as the capacity of message and comes back as the signed message length.
  ASSERT_EQ(MakeSign(cert.data(), cert.size(), data, 2, message, &size), 0);
  uint32_t content_size = 0;
  EXPECT_EQ(CheckSign(cert.data(), cert.size(), message, size, nullptr, &content_size), 0);

  std::string thumbprint = Thumbprint(cert);
  ASSERT_EQ(Ctl("list", &out), 0);
  // A list line holds the thumbprint, the expiry date taken from not_after, and the container
  // name.
  EXPECT_NE(out.find(thumbprint + "  2034-03-01  team  "), std::string::npos) << out;
  // An 8-digit prefix of the thumbprint is enough to pick the certificate.
  ASSERT_EQ(Ctl("export " + thumbprint.substr(0, 8) + " --out back.pem", &out), 0) << out;
  EXPECT_EQ(tqx::testing::ReadFile("back.pem"), cert.CertPem());
  ASSERT_EQ(Ctl("export " + thumbprint + " --format store --out back.store", &out), 0) << out;
  // A prefix that matches no certificate gives exit 1.
  EXPECT_EQ(Ctl("export 0000 --out x.pem", &out), 1);
  EXPECT_NE(out.find("no certificate"), std::string::npos);

  std::string container = env_.certkit_home() + "/keys/team";
  ASSERT_TRUE(Exists(container + "/signature.key"));
  ASSERT_EQ(Ctl("remove " + thumbprint, &out), 0) << out;
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), CERTKIT_E_NOT_FOUND);
  // Removing the certificate also removes its key container directory.
  EXPECT_FALSE(Exists(container));

  // The exported store file brings it back, binding included.
  ASSERT_EQ(import_store_certificate(cert.data(), cert.size(), "back.store"), 0);
  certkit_certificate* handle = init_cert_context(cert.data(), cert.size());
  // The re-imported certificate yields a non-null context, which is then released.
  EXPECT_NE(handle, nullptr);
  done_certificate(handle);
}

TEST_F(CertkitctlTest, PemImportChecksTheKeyAndInitKeyMakesTheDefault) {
  MadeCert cert, other;
  tqx::testing::WriteFile("cert.pem", cert.CertPem());
  tqx::testing::WriteFile("other.pem", other.KeyPem());
  tqx::testing::WriteFile("key.pem", cert.KeyPem());
  std::string out;
  // The key comes from a different MadeCert, so it does not match cert's public key and is
  // refused.
  EXPECT_EQ(Ctl("import --cert cert.pem --key other.pem", &out), 1);
  EXPECT_NE(out.find("does not belong"), std::string::npos) << out;
  ASSERT_EQ(Ctl("import --cert cert.pem --key key.pem --as-default", &out), 0) << out;

  // --as-default made the certificate's key the default signature key.
  uint32_t size = 0;
  certkit_provider provider = 0;
  // A null buffer only asks for the size, returning 1; the second call fills a buffer of exactly
  // that size and returns 0.
  ASSERT_EQ(get_cert_key_blob(nullptr, &size, &provider), 1);
  Bytes bits(size);
  ASSERT_EQ(get_cert_key_blob(bits.data(), &size, &provider), 0);
  done_context(provider);
  EXPECT_EQ(bits, cert.KeyBits());

  // A default key already exists from --as-default, so init-key refuses unless --force is given;
  // the EC key then gives a 65-byte blob.
  EXPECT_EQ(Ctl("init-key", &out), 1);
  EXPECT_NE(out.find("exists already"), std::string::npos);
  ASSERT_EQ(Ctl("init-key --type ec --force", &out), 0) << out;
  ASSERT_EQ(get_cert_key_blob(nullptr, &size, &provider), 1);
  EXPECT_EQ(size, 65u) << "an uncompressed P-256 point";
}

}  // namespace
}  // namespace certkit_test
