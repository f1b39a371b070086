#include "tls_trust.h"

#ifndef __APPLE__
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

namespace nkupdate::download {
namespace {

#ifndef __APPLE__
// curl's CAINFO would replace the system bundle; adding to the store curl already loaded
// keeps the system anchors.
CURLcode add_extra_anchor(CURL*, void* ssl_ctx, void* path) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  const auto* file = static_cast<const std::string*>(path);
  if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}
#endif

}  // namespace

CURLcode configure_trust(CURL* easy, const std::string& extra_ca_file) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef __APPLE__
  // With the native store in use, a CA file is searched in addition to it.
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  if (!extra_ca_file.empty()) set(CURLOPT_CAINFO, extra_ca_file.c_str());
#else
  if (!extra_ca_file.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_anchor);
    set(CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&extra_ca_file));
  }
#endif
  return rc;
}

}  // namespace nkupdate::download
