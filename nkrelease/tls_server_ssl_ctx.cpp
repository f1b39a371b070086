// cpp-httplib before 0.43: the setup callback receives OpenSSL's context by reference.

#include <httplib.h>

#include <optional>

#include "nkrelease/tls_server.h"

namespace nkrelease {

nkupdate::Result<std::unique_ptr<httplib::SSLServer>> construct_tls_server(
    const TlsIdentity& identity) {
  std::optional<nkupdate::Error> tls_error;
  auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    auto used = use_server_identity(&ctx, identity);
    if (!used) tls_error = used.error();
    return used.has_value();
  });
  if (tls_error) return nkupdate::fail(*tls_error);
  return server;
}

}  // namespace nkrelease
