#pragma once

#include <memory>
#include <string>
#include <thread>

#include "nkbase/fs.h"
#include "nkupdate/download.h"
#include "support/temp_dir.h"

struct ssl_ctx_st;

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
  void serve(const std::string& answer);

  struct ContextFree {
    void operator()(ssl_ctx_st* context) const;
  };

  TempDir dir_;
  std::unique_ptr<ssl_ctx_st, ContextFree> context_;
  nkupdate::fs::Fd listener_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace nktest
