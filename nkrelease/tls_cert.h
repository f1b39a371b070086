#pragma once

#include <string>

#include "nkupdate/error.h"

struct ssl_ctx_st;

namespace nkrelease {

// A private certificate authority and a server certificate it issued, all PEM text.
struct TlsIdentity {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// The names a local server's certificate is for, as OpenSSL's subjectAltName text.
inline constexpr const char* kLocalServerNames = "IP:127.0.0.1,DNS:localhost";

// Makes a fresh P-256 CA and a server certificate for `server_names`, valid from an hour ago
// for `days` days. Fails with OpenSSL's error text.
nkupdate::Result<TlsIdentity> make_local_tls_identity(int days = 30,
                                                      const char* server_names = kLocalServerNames);

// Makes `ctx` present the identity's server certificate and key. Fails with OpenSSL's text.
nkupdate::Result<void> use_server_identity(ssl_ctx_st* ctx, const TlsIdentity& identity);

}  // namespace nkrelease
