#pragma once

#include <string>
#include <thread>

#include "nkupdate/download.h"
#include "support/temp_dir.h"

namespace nktest {

// A TLS server on 127.0.0.1 that answers one request with bytes written by the test, for
// response heads that the HTTP server library refuses to produce (stray control bytes, folded
// header lines). Its CA is made at start; the connection closes after the answer.
class RawTlsServer {
 public:
  explicit RawTlsServer(std::string answer);
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  std::string url(const std::string& path) const;
  nkupdate::download::AgentOptions agent_options() const;

 private:
  void serve(std::string answer);

  TempDir dir_;
  int listener_ = -1;
  int port_ = 0;
  void* context_ = nullptr;  // SSL_CTX
  std::thread thread_;
};

}  // namespace nktest
