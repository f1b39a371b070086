// cpp-httplib 0.43 and later: the setup callback receives the TLS backend's opaque context
// handle, which is OpenSSL's SSL_CTX* in an OpenSSL build.

#include <httplib.h>

#include <optional>

#include "nkrelease/tls_server.h"

namespace nkrelease {

nkupdate::Result<std::unique_ptr<httplib::SSLServer>> make_tls_server(const TlsIdentity& identity) {
  std::optional<nkupdate::Error> tls_error;
  auto server = std::make_unique<httplib::SSLServer>([&](httplib::tls::ctx_t ctx) {
    auto used = use_server_identity(static_cast<SSL_CTX*>(ctx), identity);
    if (!used) tls_error = used.error();
    return used.has_value();
  });
  if (tls_error) return nkupdate::fail(*tls_error);
  if (!server->is_valid()) return nkupdate::fail("TLS server setup failed");
  // A small answer leaves as two writes, head and body; without this the body waits for the
  // client's delayed acknowledgement of the head, about 40 ms on every such request.
  server->set_tcp_nodelay(true);
  return server;
}

}  // namespace nkrelease
