// Test certificates through OpenSSL's own calls: P-256 keys, X.509 v3 with the extensions a
// verifier insists on (basic constraints, key usage, subject and authority key ids, names).
#include "tests/tools/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/tools/tempdir.h"

namespace ftptest {
namespace {

// Builds two self-signed CAs and four server certificates and writes them as PEM files. For each
// one Maker generates a P-256 key, has MakeCert fill in and sign the certificate, and stores the
// result through WritePem. Make runs the CAs first, because their keys sign the server
// certificates, and the first failure ends the chain and sets pki.error. SharedTestPki does this
// once and hands the same set to later callers.
constexpr long DAY = 24 * 60 * 60;
constexpr const char* LOCAL_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1";

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns OpenSSL's textual extension syntax into one extension on cert. The context carries issuer
// and subject because "hash" and "keyid:always" are worked out from those certificates and not
// from the text alone.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores its own copy, at the end for -1, so ext is still ours to free.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key`, signed by `issuerKey` as `issuer` (itself when null), valid from
// `fromSeconds` to `toSeconds` relative to now.
Cert MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long fromSeconds,
              long toSeconds, const char* names, long serial) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // The encoded version counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), toSeconds);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("KAVRO tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                             -1, 0);
  // A self-signed certificate copies its issuer name from itself, so its subject must be complete
  // by now.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Has to precede the extensions, since the subject key identifier is a hash of this public key.
  X509_set_pubkey(cert.get(), key);
  // Passing no names is what selects a CA; a server certificate must pass its alternative names.
  bool isCa = names == nullptr;
  // The authority key identifier is read from the issuer's subject key identifier, which a CA
  // received in its own MakeCert call. A self-signed certificate goes without one.
  bool ok = AddExtension(cert.get(), signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
            AddExtension(cert.get(), signer, NID_key_usage,
                         isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment") &&
            AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
            (issuer == nullptr || AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always"));
  if (ok && !isCa) {
    ok = AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, names);
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, or 0 on failure.
  if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
  return cert;
}

// Writes the certificate when there is one, otherwise the private key, unencrypted because no
// cipher is given.
bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose stands first so that the file is closed even after a failed write, and a failed final
  // flush counts as failure too.
  return std::fclose(f) == 0 && ok;
}

std::string Fingerprint(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert, EVP_sha256(), digest, &length);
  std::string text = "SHA256:";
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits with a leading zero, so byte 10 becomes "0A" and the 32-byte digest always gives
    // 64 digits.
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    text += pair;
  }
  return text;
}

// Keeps the directory and a running serial number, so certificates from one Maker never share a
// serial.
class Maker {
 public:
  explicit Maker(const std::string& dir) : dir_(dir) {}

  // A new CA, written to name.pem; false on failure.
  bool Ca(const char* name, Key& key, Cert& cert, std::string* file) {
    key.reset(EVP_EC_gen("P-256"));
    if (!key) return false;
    cert = MakeCert(key.get(), name, nullptr, key.get(), -DAY, 30 * DAY, nullptr, serial_++);
    if (!cert) return false;
    std::string path = dir_ + "/" + name + ".pem";
    if (file != nullptr) *file = path;
    return WritePem(path, cert.get(), nullptr);
  }

  bool Server(const char* name, const char* names, X509* ca, EVP_PKEY* caKey, long from, long to, TestCert& out) {
    Key key(EVP_EC_gen("P-256"));
    if (!key) return false;
    Cert cert = MakeCert(key.get(), name, ca, caKey, from, to, names, serial_++);
    if (!cert) return false;
    out.certFile = dir_ + "/" + name + ".pem";
    out.keyFile = dir_ + "/" + name + ".key";
    out.fingerprint = Fingerprint(cert.get());
    return WritePem(out.certFile, cert.get(), nullptr) && WritePem(out.keyFile, nullptr, key.get());
  }

 private:
  std::string dir_;
  long serial_ = 1;
};

TestPki Make(const std::string& dir) {
  TestPki pki;
  Maker maker(dir);
  Key caKey, strangerKey;
  Cert ca, stranger;
  // The && chain also fixes the order: ca.get() is read only after Ca has filled ca.
  bool ok = maker.Ca("test-ca", caKey, ca, &pki.caFile) && maker.Ca("stranger-ca", strangerKey, stranger, nullptr) &&
            maker.Server("good", LOCAL_NAMES, ca.get(), caKey.get(), -DAY, 30 * DAY, pki.good) &&
            maker.Server("unknown-ca", LOCAL_NAMES, stranger.get(), strangerKey.get(), -DAY, 30 * DAY,
                         pki.unknownCa) &&
            maker.Server("other-name", "DNS:other.invalid", ca.get(), caKey.get(), -DAY, 30 * DAY, pki.otherName) &&
            maker.Server("expired", LOCAL_NAMES, ca.get(), caKey.get(), -10 * DAY, -DAY, pki.expired);
  if (!ok) pki.error = "OpenSSL could not make the test certificates";
  return pki;
}

}  // namespace

const TestPki& SharedTestPki() {
  // Held by pointer so that the atexit handler, not static destruction, decides when the directory
  // goes.
  static TempDir* dir = new TempDir();  // removed at exit below
  static const TestPki pki = [] {
    std::atexit([] { delete dir; });
    return Make(dir->path());
  }();
  return pki;
}

}  // namespace ftptest
