#include "nkrelease/tls_cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace nkrelease {
namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

nkupdate::Error openssl_error(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return nkupdate::Error(std::string(what) + " failed");
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return nkupdate::Error(text);
}

nkupdate::Result<Key> make_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return nkupdate::fail(openssl_error("EVP_EC_gen"));
  return key;
}

nkupdate::Result<void> add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(cert, extension.get(), -1) != 1)
    return nkupdate::fail(openssl_error("X509_add_ext"));
  return {};
}

// A certificate for `subject` holding `key`, to be signed by the issuer afterwards.
nkupdate::Result<Cert> new_certificate(const char* subject, EVP_PKEY* key, int days) {
  Cert cert(X509_new());
  if (!cert) return nkupdate::fail(openssl_error("X509_new"));
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nkupdate::fail(openssl_error("RAND_bytes"));
  serial[0] &= 0x7f;
  std::unique_ptr<BIGNUM, Deleter<BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_set_version(cert.get(), 2) != 1 || !number ||
      BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86'400L * days) == nullptr ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(subject), -1, -1, 0) != 1 ||
      X509_set_pubkey(cert.get(), key) != 1)
    return nkupdate::fail(openssl_error("X509 setup"));
  return cert;
}

nkupdate::Result<void> sign(X509* cert, X509* issuer, EVP_PKEY* issuer_key) {
  if (X509_set_issuer_name(cert, X509_get_subject_name(issuer)) != 1 ||
      X509_sign(cert, issuer_key, EVP_sha256()) == 0)
    return nkupdate::fail(openssl_error("X509_sign"));
  return {};
}

template <class Write>
nkupdate::Result<std::string> to_pem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return nkupdate::fail(openssl_error("PEM_write"));
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

Bio read_only_bio(const std::string& pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

}  // namespace

nkupdate::Result<TlsIdentity> make_local_tls_identity(int days, const char* server_names) {
  Key ca_key = NK_TRY(make_key());
  Cert ca = NK_TRY(new_certificate("nkrelease local CA", ca_key.get(), days));
  NK_TRY(add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE"));
  NK_TRY(add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign"));
  NK_TRY(add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash"));
  NK_TRY(sign(ca.get(), ca.get(), ca_key.get()));

  Key server_key = NK_TRY(make_key());
  Cert server = NK_TRY(new_certificate("127.0.0.1", server_key.get(), days));
  NK_TRY(add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE"));
  NK_TRY(add_extension(server.get(), ca.get(), NID_key_usage,
                       "critical,digitalSignature,keyEncipherment"));
  NK_TRY(add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth"));
  NK_TRY(add_extension(server.get(), ca.get(), NID_subject_alt_name, server_names));
  NK_TRY(add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always"));
  NK_TRY(sign(server.get(), ca.get(), ca_key.get()));

  TlsIdentity identity;
  identity.ca_cert_pem =
      NK_TRY(to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); }));
  identity.server_cert_pem =
      NK_TRY(to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); }));
  identity.server_key_pem = NK_TRY(to_pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  }));
  return identity;
}

nkupdate::Result<void> use_server_identity(ssl_ctx_st* ctx, const TlsIdentity& identity) {
  Bio cert_bio = read_only_bio(identity.server_cert_pem);
  Bio key_bio = read_only_bio(identity.server_key_pem);
  if (!cert_bio || !key_bio) return nkupdate::fail(openssl_error("BIO_new_mem_buf"));
  Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) return nkupdate::fail(openssl_error("PEM_read"));
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1)
    return nkupdate::fail(openssl_error("SSL_CTX_use_certificate"));
  return {};
}

}  // namespace nkrelease
