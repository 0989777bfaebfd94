// MakeSign and CheckSign beside OpenSSL's own CMS signing and verification
// of the same data with the same key, in the same run. The floors get the
// certificate and key already loaded; certkit's exports take encoded bytes
// and find the key through the personal store, as their callers do.
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "certkit/home.h"
#include "include/certkit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The 1 KiB of data that every benchmark here signs or verifies; it is also the capacity that
// BM_CheckSign offers for the recovered content.
constexpr size_t kDataSize = 1024;

// One key and its self-signed certificate, held as OpenSSL objects for the floors and as DER bytes
// for certkit's exports, plus one message that MakeSign produced over Data() for the verification
// benchmarks.
struct Signer {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  Bytes der;
  Bytes message;  // MakeSign's message over the data
};

const Bytes& Data() {
  // Built on the first call only, so every benchmark works on the same bytes: byte i is (i * 31 +
  // 7) mod 256, so byte 1 is 38 and byte 9 is 286 - 256 = 30.
  static const Bytes data = [] {
    Bytes d(kDataSize);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 31 + 7);
    return d;
  }();
  return data;
}

// A home of its own for the run, removed at exit.
struct BenchHome {
  std::string dir;
  BenchHome() {
    // mkdtemp replaces the XXXXXX in place, and the environment variable is set before any certkit
    // call in this process can read it.
    char tmpl[] = "/tmp/certkit-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("CERTKIT_HOME", dir.c_str(), 1);
  }
  ~BenchHome() {
    // The error_code overload keeps a failed removal from throwing during exit.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Signer MakeSigner(bool ec, const std::string& container) {
  // Constructed on the first MakeSigner call, so CERTKIT_HOME points at a fresh directory before
  // SaveContainerKey stores anything.
  static BenchHome home;
  Signer s;
  // A P-256 EC key when ec is set, otherwise a 2048-bit RSA key.
  s.key = ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
  s.cert = X509_new();
  // The version field is zero-based, so 2 marks an X.509 v3 certificate.
  X509_set_version(s.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(s.cert), 0x1234);
  X509_gmtime_adj(X509_getm_notBefore(s.cert), 0);
  // Valid from now for 86400 seconds, which is one day and covers any run.
  X509_gmtime_adj(X509_getm_notAfter(s.cert), 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(s.cert), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
  // Issuer equals subject, and the certificate is signed with its own key, so it is self-signed.
  X509_set_issuer_name(s.cert, X509_get_subject_name(s.cert));
  X509_set_pubkey(s.cert, s.key);
  X509_sign(s.cert, s.key, EVP_sha256());
  unsigned char* der = nullptr;
  // With *der null, i2d_X509 allocates the buffer; the bytes are copied into s.der before it is
  // freed.
  int len = i2d_X509(s.cert, &der);
  s.der.assign(der, der + len);
  OPENSSL_free(der);

  // The key is saved under the container name, and the provider info below ties the certificate to
  // that container, so MakeSign can find the key from the certificate bytes alone.
  certkit::SaveContainerKey(container, CERTKIT_AT_SIGNATURE, s.key);
  std::string name = container, provider = "certkit";
  certkit_key_prov_info info{};
  info.container_name = name.data();
  info.provider_name = provider.data();
  info.provider_type = CERTKIT_PROV_RSA_SIG;
  info.key_spec = CERTKIT_AT_SIGNATURE;
  add_cert_to_system_store(s.der.data(), static_cast<uint32_t>(s.der.size()), &info);

  uint32_t size = 0;
  // The first call passes no output buffer and only reports the size needed; the second call fills
  // the buffer, and size then gives the length actually written.
  MakeSign(s.der.data(), static_cast<uint32_t>(s.der.size()), Data().data(), kDataSize, nullptr,
           &size);
  s.message.resize(size);
  MakeSign(s.der.data(), static_cast<uint32_t>(s.der.size()), Data().data(), kDataSize,
           s.message.data(), &size);
  s.message.resize(size);
  return s;
}

const Signer& SignerFor(int ec) {
  // Both statics are built on the first call whatever ec is, so key generation and registration
  // happen before any timing loop starts.
  static const Signer rsa = MakeSigner(false, "bench-rsa");
  static const Signer ecdsa = MakeSigner(true, "bench-ec");
  return ec ? ecdsa : rsa;
}

void BM_MakeSign(benchmark::State& state) {
  const Signer& s = SignerFor(static_cast<int>(state.range(0)));
  Bytes out(8192);
  for (auto _ : state) {
    // size is in/out: it carries the buffer's capacity in and the written length back, so it is
    // reset on every pass.
    uint32_t size = static_cast<uint32_t>(out.size());
    if (MakeSign(s.der.data(), static_cast<uint32_t>(s.der.size()), Data().data(), kDataSize,
                 out.data(), &size) != 0) {
      state.SkipWithError("MakeSign failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_OpenSslSign(benchmark::State& state) {
  const Signer& s = SignerFor(static_cast<int>(state.range(0)));
  Bytes out(8192);
  for (auto _ : state) {
    BIO* in = BIO_new_mem_buf(Data().data(), kDataSize);
    CMS_ContentInfo* cms =
        CMS_sign(s.cert, s.key, nullptr, in, CMS_BINARY | CMS_NOCERTS | CMS_NOATTR);
    unsigned char* p = out.data();
    if (cms == nullptr || i2d_CMS_ContentInfo(cms, &p) <= 0) {
      state.SkipWithError("CMS_sign failed");
    }
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_CheckSign(benchmark::State& state) {
  const Signer& s = SignerFor(static_cast<int>(state.range(0)));
  Bytes content(kDataSize);
  for (auto _ : state) {
    // The content capacity, refilled on each pass because CheckSign overwrites it.
    uint32_t size = kDataSize;
    if (CheckSign(s.der.data(), static_cast<uint32_t>(s.der.size()), s.message.data(),
                  static_cast<uint32_t>(s.message.size()), content.data(), &size) != 0) {
      state.SkipWithError("CheckSign failed");
      break;
    }
    benchmark::DoNotOptimize(content.data());
  }
}

// Decodes the same message and verifies it against the loaded certificate.
void BM_OpenSslVerify(benchmark::State& state) {
  const Signer& s = SignerFor(static_cast<int>(state.range(0)));
  // Built once outside the loop; sk_X509_free later frees only the stack and not s.cert, which the
  // static Signer keeps.
  STACK_OF(X509)* certs = sk_X509_new_null();
  sk_X509_push(certs, s.cert);
  for (auto _ : state) {
    // d2i advances p past what it decodes, so p restarts at the message on every pass.
    const unsigned char* p = s.message.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(s.message.size()));
    BIO* out = BIO_new(BIO_s_mem());
    if (cms == nullptr || CMS_verify(cms, certs, nullptr, nullptr, out,
                                     CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
      state.SkipWithError("CMS_verify failed");
    }
    BIO_free(out);
    CMS_ContentInfo_free(cms);
  }
  sk_X509_free(certs);
}

// As above, with the certificate decoded from its bytes each time, which is
// what CheckSign's callers hand over.
void BM_OpenSslVerifyFromBytes(benchmark::State& state) {
  const Signer& s = SignerFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const unsigned char* c = s.der.data();
    X509* cert = d2i_X509(nullptr, &c, static_cast<long>(s.der.size()));
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, cert);
    const unsigned char* p = s.message.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(s.message.size()));
    BIO* out = BIO_new(BIO_s_mem());
    if (cms == nullptr || CMS_verify(cms, certs, nullptr, nullptr, out,
                                     CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
      state.SkipWithError("CMS_verify failed");
    }
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    // Frees the stack together with the certificate decoded on this pass.
    sk_X509_pop_free(certs, X509_free);
  }
}

// Runs each benchmark twice, with ec:0 for RSA and ec:1 for ECDSA.
void KeyArgs(benchmark::internal::Benchmark* b) { b->ArgName("ec")->Arg(0)->Arg(1); }

BENCHMARK(BM_MakeSign)->Apply(KeyArgs);
BENCHMARK(BM_OpenSslSign)->Apply(KeyArgs);
BENCHMARK(BM_CheckSign)->Apply(KeyArgs);
BENCHMARK(BM_OpenSslVerify)->Apply(KeyArgs);
BENCHMARK(BM_OpenSslVerifyFromBytes)->Apply(KeyArgs);

}  // namespace

BENCHMARK_MAIN();
