#pragma once

// The one place that constructs cpp-httplib's HTTPS server: its constructor that hands over the
// TLS context for setup changed shape between versions. CMake compiles the construct_tls_server
// that fits the version it found (tls_server_ssl_ctx.cpp before 0.43, tls_server_ctx_handle.cpp
// since); what follows the construction is the same for both, in tls_server.cpp.

#include <memory>

#include "nkrelease/tls_cert.h"
#include "nkupdate/error.h"

namespace httplib {
class SSLServer;
}

namespace nkrelease {

// An HTTPS server, not yet bound, presenting `identity`. Fails with OpenSSL's text when the
// identity cannot be used, or "TLS server setup failed" when the library makes no TLS context.
nkupdate::Result<std::unique_ptr<httplib::SSLServer>> make_tls_server(const TlsIdentity& identity);

// The version's constructor with `identity` set up in its callback: OpenSSL's text when the
// identity cannot be used. For make_tls_server only.
nkupdate::Result<std::unique_ptr<httplib::SSLServer>> construct_tls_server(
    const TlsIdentity& identity);

}  // namespace nkrelease
