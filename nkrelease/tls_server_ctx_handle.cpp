// cpp-httplib 0.43 and later: the setup callback receives the TLS backend's opaque context
// handle, which is OpenSSL's SSL_CTX* in an OpenSSL build.

#include <httplib.h>

#include <optional>

#include "nkrelease/tls_server.h"

namespace nkrelease {

nkupdate::Result<std::unique_ptr<httplib::SSLServer>> construct_tls_server(
    const TlsIdentity& identity) {
  std::optional<nkupdate::Error> tls_error;
  auto server = std::make_unique<httplib::SSLServer>([&](httplib::tls::ctx_t ctx) {
    auto used = use_server_identity(static_cast<SSL_CTX*>(ctx), identity);
    if (!used) tls_error = used.error();
    return used.has_value();
  });
  if (tls_error) return nkupdate::fail(*tls_error);
  return server;
}

}  // namespace nkrelease
