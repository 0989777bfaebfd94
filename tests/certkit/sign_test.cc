// Signing and verification, and interoperation with OpenSSL's own cms tool.
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "include/certkit.h"
#include "tests/certkit/cert_factory.h"
#include "tests/support/test_env.h"

namespace certkit_test {
namespace {

// The content holds a zero byte, 0xFF and a newline, so a text-mode or string-based path would
// damage it.
const Bytes kData = {'q', 'u', 'o', 't', 'e', 's', 0x00, 0xFF, '\n', 'e', 'n', 'd'};

// Uses two calls: a null buffer learns the size, the second call signs into a buffer of that size,
// and the result is shrunk to what was written. EXPECT is used because ASSERT cannot appear in a
// function that returns a value.
Bytes Sign(const MadeCert& cert, const Bytes& data) {
  uint32_t size = 0;
  EXPECT_EQ(MakeSign(cert.data(), cert.size(), data.data(), static_cast<uint32_t>(data.size()),
                     nullptr, &size),
            0);
  Bytes out(size);
  EXPECT_EQ(MakeSign(cert.data(), cert.size(), data.data(), static_cast<uint32_t>(data.size()),
                     out.data(), &size),
            0);
  out.resize(size);
  return out;
}

// CheckSign's result and, on success, the content.
int32_t Check(const MadeCert& cert, const Bytes& message, Bytes* content = nullptr) {
  uint32_t size = 0;
  int32_t rc = CheckSign(cert.data(), cert.size(), message.data(),
                         static_cast<uint32_t>(message.size()), nullptr, &size);
  // Returns after the size query when it fails or when no content is wanted. This lets tests check
  // only the result code.
  if (rc != 0 || content == nullptr) return rc;
  // The content buffer is sized from the first call's answer, so the second call must succeed
  // unless the message changed.
  content->assign(size, 0);
  rc = CheckSign(cert.data(), cert.size(), message.data(), static_cast<uint32_t>(message.size()),
                 content->data(), &size);
  content->resize(size);
  return rc;
}

class SignTest : public ::testing::TestWithParam<KeyType> {
 protected:
  // Each instance builds its certificate with the key type that is the test parameter.
  CertOptions Options() {
    CertOptions opts;
    opts.key_type = GetParam();
    return opts;
  }

  tqx::testing::TestEnvironment env_;
};

TEST_P(SignTest, MakeSignRoundTripsThroughCheckSign) {
  MadeCert cert(Options());
  Install(cert);
  Bytes message = Sign(cert, kData);

  uint32_t size = 0;
  ASSERT_EQ(CheckSign(cert.data(), cert.size(), message.data(),
                      static_cast<uint32_t>(message.size()), nullptr, &size),
            0);
  // The size query reports exactly the length of the signed content.
  EXPECT_EQ(size, kData.size());
  GuardedBuffer exact(size);
  ASSERT_EQ(CheckSign(cert.data(), cert.size(), message.data(),
                      static_cast<uint32_t>(message.size()), exact.data(), &size),
            0);
  EXPECT_EQ(exact.Contents(size), kData);
  EXPECT_TRUE(exact.GuardsIntact());

  // One byte short: 2, and the size is left as the caller gave it.
  GuardedBuffer small(kData.size() - 1);
  uint32_t small_size = static_cast<uint32_t>(kData.size() - 1);
  EXPECT_EQ(CheckSign(cert.data(), cert.size(), message.data(),
                      static_cast<uint32_t>(message.size()), small.data(), &small_size),
            2);
  // On the short-buffer failure, CheckSign leaves the caller's size untouched instead of reporting
  // what it needs.
  EXPECT_EQ(small_size, kData.size() - 1);
  EXPECT_TRUE(small.GuardsIntact());

  // Empty content signs and verifies too.
  Bytes empty_content;
  // Even empty content must round-trip to an empty result with code 0.
  EXPECT_EQ(Check(cert, Sign(cert, {}), &empty_content), 0);
  EXPECT_TRUE(empty_content.empty());
}

TEST_P(SignTest, MessageHasOneSignerAndNothingElse) {
  MadeCert cert(Options());
  Install(cert);
  Bytes message = Sign(cert, kData);
  const unsigned char* p = message.data();
  // d2i advances p, so the next check proves the whole message parsed with no trailing bytes.
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size()));
  ASSERT_NE(cms, nullptr);
  EXPECT_EQ(p, message.data() + message.size());
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms)), NID_pkcs7_signed);
  STACK_OF(X509)* certs = CMS_get1_certs(cms);
  // CMS_get1_certs gives null when the message carries no certificates, so our messages embed
  // none. sk_X509_pop_free accepts null.
  EXPECT_EQ(certs, nullptr);
  sk_X509_pop_free(certs, X509_free);
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  ASSERT_EQ(sk_CMS_SignerInfo_num(signers), 1);
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
  // The signer is identified by the certificate's issuer and serial number, which cert_cmp
  // compares to 0.
  EXPECT_EQ(CMS_SignerInfo_cert_cmp(si, cert.x509()), 0);  // issuer and serial number
  // An attribute count of -1 means there are no signed attributes, and the next line checks the
  // same for unsigned ones.
  EXPECT_EQ(CMS_signed_get_attr_count(si), -1);
  EXPECT_EQ(CMS_unsigned_get_attr_count(si), -1);
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT* digest_oid = nullptr;
  X509_ALGOR_get0(&digest_oid, nullptr, nullptr, digest);
  EXPECT_EQ(OBJ_obj2nid(digest_oid), NID_sha256);
  // The content is attached, not detached, and holds kData unchanged.
  ASN1_OCTET_STRING** content = CMS_get0_content(cms);
  ASSERT_TRUE(content != nullptr && *content != nullptr);
  EXPECT_EQ(Bytes((*content)->data, (*content)->data + (*content)->length), kData);
  CMS_ContentInfo_free(cms);
}

TEST_P(SignTest, MakeSignFailures) {
  MadeCert cert(Options());
  // size starts as the buffer's capacity and is passed in and out.
  uint32_t size = 4096;
  Bytes out(size);
  // Before Install, the certificate has no key binding, which gives 4.
  EXPECT_EQ(MakeSign(cert.data(), cert.size(), kData.data(), 3, out.data(), &size), 4)
      << "no key bound to the certificate";
  Install(cert);
  // A null certificate and undecodable bytes both give 1.
  EXPECT_EQ(MakeSign(nullptr, 0, kData.data(), 3, out.data(), &size), 1);
  // A sequence tag with an indefinite-length byte and a single content byte, which cannot decode
  // as a certificate.
  const uint8_t junk[] = {0x30, 0x80, 0x01};
  EXPECT_EQ(MakeSign(junk, sizeof junk, kData.data(), 3, out.data(), &size), 1);
  GuardedBuffer small(40);
  uint32_t small_size = 40;
  // MakeSign reports a too-small output buffer as 4, the same code as a missing key, and writes
  // nothing past the buffer.
  EXPECT_EQ(MakeSign(cert.data(), cert.size(), kData.data(), 3, small.data(), &small_size), 4);
  EXPECT_TRUE(small.GuardsIntact());
}

TEST_P(SignTest, SignByHandleAndByProvider) {
  MadeCert cert(Options());
  Install(cert);
  // Installs the default key as well, which get_cert_key_blob later opens a provider for.
  InstallDefaultKey(cert.key());
  certkit_certificate* handle = init_cert_context(cert.data(), cert.size());
  ASSERT_NE(handle, nullptr);

  uint32_t size = 0;
  ASSERT_EQ(
      make_sign_by_cert(handle, kData.data(), static_cast<uint32_t>(kData.size()), nullptr, &size),
      0);
  GuardedBuffer small(20);
  uint32_t small_size = 20;
  // make_sign_by_cert reports a short buffer as CERTKIT_E_MORE_DATA, unlike MakeSign.
  EXPECT_EQ(make_sign_by_cert(handle, kData.data(), static_cast<uint32_t>(kData.size()),
                              small.data(), &small_size),
            CERTKIT_E_MORE_DATA);
  EXPECT_TRUE(small.GuardsIntact());
  Bytes message(size);
  for (int round = 0; round < 2; ++round) {  // the second reuses the key held open
    uint32_t n = size;
    ASSERT_EQ(make_sign_by_cert(handle, kData.data(), static_cast<uint32_t>(kData.size()),
                                message.data(), &n),
              0);
    // The written message may be shorter than the size the query reported, so only the first n
    // bytes are checked.
    EXPECT_LE(n, size);
    Bytes content;
    EXPECT_EQ(Check(cert, Bytes(message.begin(), message.begin() + n), &content), 0);
    EXPECT_EQ(content, kData);
  }
  EXPECT_EQ(make_sign_by_cert(nullptr, kData.data(), 3, message.data(), &size), 1);

  // With the default key's provider.
  uint32_t info_size = 0;
  certkit_provider provider = 0;
  // The size query with a null buffer gives 1 and still sets info_size. The filled call returns 0
  // and an open provider, which must later go to done_context.
  ASSERT_EQ(get_cert_key_blob(nullptr, &info_size, &provider), 1);
  Bytes blob(info_size);
  ASSERT_EQ(get_cert_key_blob(blob.data(), &info_size, &provider), 0);
  uint32_t longest = 0;
  // With a null output, longest receives the largest size a signature can take.
  ASSERT_EQ(make_simple_sign_by_cert(handle, provider, kData.data(),
                                     static_cast<uint32_t>(kData.size()), nullptr, &longest),
            0);
  GuardedBuffer out(longest);
  uint32_t n = longest;
  ASSERT_EQ(make_simple_sign_by_cert(handle, provider, kData.data(),
                                     static_cast<uint32_t>(kData.size()), out.data(), &n),
            0);
  EXPECT_LE(n, longest);
  EXPECT_TRUE(out.GuardsIntact());
  Bytes content;
  EXPECT_EQ(Check(cert, out.Contents(n), &content), 0);
  EXPECT_EQ(content, kData);
  // A buffer below the longest size: the size is reported, nothing signed.
  GuardedBuffer short_out(longest - 1);
  // The buffer is zeroed so the check below proves nothing was written.
  std::fill(short_out.data(), short_out.data() + longest - 1, 0);
  uint32_t short_size = longest - 1;
  EXPECT_EQ(
      make_simple_sign_by_cert(handle, provider, kData.data(), static_cast<uint32_t>(kData.size()),
                               short_out.data(), &short_size),
      0);
  // A buffer below longest is not an error: the call returns 0 and only reports longest.
  EXPECT_EQ(short_size, longest);
  EXPECT_EQ(short_out.Contents(longest - 1), Bytes(longest - 1, 0));
  EXPECT_TRUE(short_out.GuardsIntact());
  // Provider 0 gives 1.
  EXPECT_EQ(make_simple_sign_by_cert(handle, 0, kData.data(), 3, out.data(), &n), 1);

  // A provider whose key is not the certificate's would sign in vain.
  MadeCert stranger(Options());
  // stranger is decoded but never installed, and the provider holds the first certificate's key,
  // so the public-key check fails.
  certkit_certificate* other = init_certificate(stranger.data(), stranger.size());
  n = longest;
  EXPECT_EQ(make_simple_sign_by_cert(other, provider, kData.data(), 3, out.data(), &n),
            CERTKIT_E_BAD_PUBLIC_KEY);
  done_certificate(other);
  // The provider is closed before the handle is released.
  done_context(provider);
  done_certificate(handle);
}

TEST_P(SignTest, OpenSslVerifiesOurMessageAndWeVerifyItsMessage) {
  MadeCert cert(Options());
  Install(cert);
  tqx::testing::WriteFile(env_.Path("cert.pem"), cert.CertPem());
  tqx::testing::WriteFile(env_.Path("key.pem"), cert.KeyPem());
  WriteBytes(env_.Path("data.bin"), kData);

  WriteBytes(env_.Path("ours.der"), Sign(cert, kData));
  std::string output;
  // Our messages carry no certificate, so the signer comes only from -certfile, which -nointern
  // enforces. -noverify skips chain checks so that only the signature is tested.
  ASSERT_EQ(RunCommand("openssl cms -verify -binary -inform DER -in ours.der -certfile cert.pem "
                       "-nointern -noverify -out content.bin",
                       &output),
            0)
      << output;
  EXPECT_EQ(ReadBytes(env_.Path("content.bin")), kData);

  // -nodetach and -nocerts give OpenSSL's message the same shape as ours: attached content and no
  // certificates.
  ASSERT_EQ(RunCommand("openssl cms -sign -binary -nodetach -nocerts -in data.bin -signer cert.pem "
                       "-inkey key.pem -outform DER -out theirs.der",
                       &output),
            0)
      << output;
  Bytes content;
  EXPECT_EQ(Check(cert, ReadBytes(env_.Path("theirs.der")), &content), 0);
  EXPECT_EQ(content, kData);
}

TEST_P(SignTest, MessageFromAnotherKeyDoesNotVerify) {
  MadeCert cert(Options()), impostor(Options());
  tqx::testing::WriteFile(env_.Path("impostor.pem"), impostor.CertPem());
  tqx::testing::WriteFile(env_.Path("impostor.key"), impostor.KeyPem());
  WriteBytes(env_.Path("data.bin"), kData);
  // Signed by the impostor, carrying the impostor's own certificate.
  std::string output;
  // Without -nocerts, the impostor's message carries the impostor's own certificate.
  ASSERT_EQ(RunCommand("openssl cms -sign -binary -nodetach -in data.bin -signer impostor.pem "
                       "-inkey impostor.key -outform DER -out signed.der",
                       &output),
            0)
      << output;
  Bytes message = ReadBytes(env_.Path("signed.der"));
  EXPECT_EQ(Check(impostor, message), 0);
  // CheckSign verifies against the certificate it is given, not one inside the message, so the
  // same message gives 0 for the impostor and 3 for cert.
  EXPECT_EQ(Check(cert, message), 3);

  // Altered content, a truncated message, bytes that are no message.
  Install(cert);
  Bytes ours = Sign(cert, kData);
  // Finds the content inside the DER and flips the low bit of its first byte.
  auto at = std::search(ours.begin(), ours.end(), kData.begin(), kData.end());
  ASSERT_NE(at, ours.end());
  Bytes altered = ours;
  altered[static_cast<size_t>(at - ours.begin())] ^= 1;
  EXPECT_EQ(Check(cert, altered), 3);
  // Truncated, empty and non-message bytes (an octet string) all give 3, like a bad signature.
  EXPECT_EQ(Check(cert, Bytes(ours.begin(), ours.end() - 1)), 3);
  EXPECT_EQ(Check(cert, Bytes{}), 3);
  EXPECT_EQ(Check(cert, Bytes{0x04, 0x01, 0x00}), 3);
  const uint8_t junk[] = {0x13, 0x00};
  // A certificate argument that does not decode gives 1, which sets it apart from the failures of
  // the message itself.
  uint32_t size = 0;
  EXPECT_EQ(
      CheckSign(junk, sizeof junk, ours.data(), static_cast<uint32_t>(ours.size()), nullptr, &size),
      1);
}

// Signings and checks from several threads, sharing one handle and the
// library's caches of decoded certificates, keys and the store.
TEST_P(SignTest, ConcurrentCallsShareHandlesSafely) {
  MadeCert cert(Options());
  Install(cert);
  certkit_certificate* handle = init_cert_context(cert.data(), cert.size());
  ASSERT_NE(handle, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Each iteration has its own length, t * 100 + i, filled with t, so content mixed up
        // across threads would not match. For t = 0 and i = 0 the content is empty.
        Bytes data(static_cast<size_t>(t * 100 + i), static_cast<uint8_t>(t));
        uint8_t message[4096];
        uint32_t size = sizeof message;
        // Even iterations sign with the certificate bytes, and odd ones with the handle shared by
        // all threads.
        int32_t rc = (i % 2 == 0)
                         ? MakeSign(cert.data(), cert.size(), data.data(),
                                    static_cast<uint32_t>(data.size()), message, &size)
                         : make_sign_by_cert(handle, data.data(),
                                             static_cast<uint32_t>(data.size()), message, &size);
        Bytes content;
        if (rc != 0 || Check(cert, Bytes(message, message + size), &content) != 0 ||
            content != data) {
          // Failures are counted in an atomic and not asserted inside the threads. The total is
          // checked after every thread has joined.
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The handle is released only after every thread that used it has joined.
  done_certificate(handle);
}

// Each test runs once with an RSA key and once with an EC key. The lambda names the instances Rsa
// and Ec.
INSTANTIATE_TEST_SUITE_P(Keys, SignTest, ::testing::Values(KeyType::kRsa, KeyType::kEc),
                         [](const auto& info) {
                           return info.param == KeyType::kRsa ? std::string("Rsa")
                                                              : std::string("Ec");
                         });

}  // namespace
}  // namespace certkit_test
