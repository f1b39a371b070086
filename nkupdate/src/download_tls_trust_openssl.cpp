#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "download_tls_trust.h"

namespace nkupdate::download {
namespace {

// curl's CAINFO would replace the system bundle; adding to the store curl already loaded
// keeps the system anchors.
CURLcode add_extra_anchor(CURL*, void* ssl_ctx, void* path) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  const auto* file = static_cast<const std::string*>(path);
  if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

CURLcode configure_trust(CURL* easy, const std::string& extra_ca_file) {
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc != CURLE_OK || extra_ca_file.empty()) return rc;
  rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_anchor);
  if (rc == CURLE_OK)
    rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&extra_ca_file));
  return rc;
}

}  // namespace nkupdate::download
