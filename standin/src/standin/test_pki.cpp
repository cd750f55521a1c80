/*
 * Builds two CA certificates and two server certificates with OpenSSL and hands them out as PEM
 * text. generate() makes a key for each certificate, then the certificate, and exports at the end;
 * the first CA precedes the server certificates because its key signs both. OpenSSL objects live
 * in unique_ptr wrappers, so a throw from fail() midway frees those built so far. test_pki() keeps
 * the result in a local static that callers share by reference.
 */
#include "standin/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace daxo::standin {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const noexcept { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* e) const noexcept { X509_EXTENSION_free(e); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Takes the oldest entry from OpenSSL's per-thread error queue. When the queue is empty, the
// message is just the prefix and the step name.
[[noreturn]] void fail(const char* what) {
  std::string text = std::string("test PKI: ") + what;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  throw std::runtime_error(text);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The context links `cert` and `issuer` so that "hash" can be computed from the key of `cert` and
// "keyid:always" from the issuer's key identifier. X509_add_ext stores a copy, so `ext` is still
// freed here; -1 appends.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("certificate extension");
}

// Issues a certificate for `key`. `issuer`/`issuer_key` null means self-signed.
Cert make_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
               const char* subject_alt_names) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  // X.509 versions are stored minus one: 2 means v3, which extensions need.
  X509_set_version(cert.get(), 2);

  std::uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) fail("serial");
  serial &= 0x7fffffffffffffffULL;  // positive
  // Setting the lowest bit rules out a zero serial: 0 becomes 1, 6 becomes 7.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial | 1);

  // Offsets are seconds from now, so a peer whose clock lags by less than an hour still finds the
  // certificate valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("daxo tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject must be complete before the name
  // is copied from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  // The subject key identifier goes in first, because a self-signed certificate's authority
  // identifier is looked up in this same certificate.
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  if (subject_alt_names != nullptr) add_ext(cert.get(), signer, NID_subject_alt_name, subject_alt_names);

  // Signing comes last because the signature covers every field and extension set above; a later
  // change would invalidate it.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) fail("signing");
  return cert;
}

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied before the caller
// frees the BIO.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("certificate PEM");
  return bio_text(bio.get());
}

// The null cipher writes the private key unencrypted, so loading it takes no passphrase.
std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("key PEM");
  return bio_text(bio.get());
}

TestPki generate() {
  TestPki pki;
  Key ca_key = make_key();
  Cert ca = make_cert("daxo test CA", ca_key.get(), nullptr, nullptr, true, nullptr);

  Key server_key = make_key();
  Cert server =
      make_cert("localhost", server_key.get(), ca.get(), ca_key.get(), false, "DNS:localhost,IP:127.0.0.1");

  Key wrong_key = make_key();
  Cert wrong = make_cert("not-this-host.invalid", wrong_key.get(), ca.get(), ca_key.get(), false,
                         "DNS:not-this-host.invalid");

  Key other_key = make_key();
  Cert other = make_cert("daxo unrelated test CA", other_key.get(), nullptr, nullptr, true, nullptr);

  pki.ca_cert_pem = cert_pem(ca.get());
  pki.server_cert_pem = cert_pem(server.get());
  pki.server_key_pem = key_pem(server_key.get());
  pki.wrong_host_cert_pem = cert_pem(wrong.get());
  pki.wrong_host_key_pem = key_pem(wrong_key.get());
  pki.other_ca_cert_pem = cert_pem(other.get());
  return pki;
}

}  // namespace

// The language serialises the initialisation of a local static. If generate() throws, nothing is
// kept and the next call tries again.
const TestPki& test_pki() {
  static const TestPki pki = generate();
  return pki;
}

}  // namespace daxo::standin
