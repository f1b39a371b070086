#include "download_tls_trust.h"

namespace nkupdate::download {

// The system's trust store and its trust settings decide; an OpenSSL-based libcurl would read
// only the keychain's anchors, so macOS builds link a libcurl whose TLS backend honours it.
CURLcode configure_trust(CURL* easy, const std::string& extra_ca_file) {
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK)
    rc = curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  // With the native store in use, a CA file is searched in addition to it.
  if (rc == CURLE_OK && !extra_ca_file.empty())
    rc = curl_easy_setopt(easy, CURLOPT_CAINFO, extra_ca_file.c_str());
  return rc;
}

}  // namespace nkupdate::download
