#include "nkrelease/tls_server.h"

#include <httplib.h>

namespace nkrelease {

nkupdate::Result<std::unique_ptr<httplib::SSLServer>> make_tls_server(const TlsIdentity& identity) {
  auto server = NK_TRY(construct_tls_server(identity));
  if (!server->is_valid()) return nkupdate::fail("TLS server setup failed");
  // A small answer leaves as two writes, head and body; without this the body waits for the
  // client's delayed acknowledgement of the head, about 40 ms on every such request.
  server->set_tcp_nodelay(true);
  return server;
}

}  // namespace nkrelease
