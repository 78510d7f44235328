/*
 * Makes a self-signed certificate with OpenSSL, writes it and its key as PEM files, and points
 * SSL_CERT_FILE at a chosen file for a scope. The certificate is its own issuer and carries
 * CA:TRUE, so trusting that one file is enough for a client to accept it. Every failure throws
 * through Fail, which first empties OpenSSL's error queue.
 */
#include "testing/TestCertificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdlib.h>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace velarix::testing {

namespace {

struct FileCloser {
  // Closes the file when its owner is destroyed; the explicit fflush calls are what report write
  // errors.
  void operator()(FILE* f) const { fclose(f); }
};

[[noreturn]] void Fail(const std::string& what) {
  ERR_clear_error();
  throw std::runtime_error(what);
}

}  // namespace

TestCertificate MakeTestCertificate(const std::string& folder,
                                    const std::vector<std::string>& names) {
  TestCertificate result{folder + "/cert.pem", folder + "/key.pem"};
  // Both owners free their objects on every way out, the throws from Fail included.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (key == nullptr || cert == nullptr) Fail("cannot make a key");
  // Version field 2 means X.509 v3, which the extensions added below need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from one hour before now until 24 hours after.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velarix test"), -1, -1, 0);
  // Issuer name set to the subject name, as a self-signed certificate needs.
  X509_set_issuer_name(cert.get(), name);

  std::string alt_names;
  for (const std::string& n : names) alt_names += (alt_names.empty() ? "" : ",") + n;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both cert, so extensions that refer to the issuer resolve to the
  // certificate itself.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, alt_names},
                            std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) Fail("bad certificate extension " + value);
    X509_add_ext(cert.get(), ext, -1);
    // X509_add_ext keeps its own copy, so the built extension is freed here.
    X509_EXTENSION_free(ext);
  }
  // Signed last, after every field and extension, since any later change would not be covered by
  // the signature.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) Fail("cannot sign the certificate");

  std::unique_ptr<FILE, FileCloser> cert_out(fopen(result.certificate_file.c_str(), "w"));
  std::unique_ptr<FILE, FileCloser> key_out(fopen(result.key_file.c_str(), "w"));
  // The key is written without a cipher or passphrase.
  if (cert_out == nullptr || key_out == nullptr ||
      PEM_write_X509(cert_out.get(), cert.get()) != 1 ||
      PEM_write_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      fflush(cert_out.get()) != 0 || fflush(key_out.get()) != 0) {
    Fail("cannot write the certificate into " + folder);
  }
  return result;
}

ScopedTrustedCertificates::ScopedTrustedCertificates(const std::string& file) {
  // The old value is copied before setenv, which may replace the storage getenv pointed into.
  const char* old = getenv("SSL_CERT_FILE");
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv("SSL_CERT_FILE", file.c_str(), 1);
}

ScopedTrustedCertificates::~ScopedTrustedCertificates() {
  if (had_) {
    setenv("SSL_CERT_FILE", old_.c_str(), 1);
  } else {
    // With no earlier value, the variable is removed rather than left set.
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace velarix::testing
