#pragma once

#include <memory>
#include <string>
#include <thread>

#include "nkrelease/tls_cert.h"
#include "nkupdate/error.h"

namespace httplib {
class SSLServer;
}

namespace nkrelease {

// The publisher's local release server: the regular files under one directory over HTTPS on
// 127.0.0.1, with byte ranges, for demos and benchmarks.
class ReleaseServer {
 public:
  // Serves `dir` on 127.0.0.1:`port` (0: a free port) from a background thread. Fails when the
  // directory is missing, the identity is unusable or the port cannot be bound.
  static nkupdate::Result<std::unique_ptr<ReleaseServer>> start(const std::string& dir, int port,
                                                                const TlsIdentity& identity);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>", the origin a local installer build points at.
  std::string origin() const;
  // Stops accepting and waits for the serving thread. Idempotent.
  void stop();

 private:
  ReleaseServer() = default;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace nkrelease
