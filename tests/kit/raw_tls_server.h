#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "kit/temp_dir.h"
#include "nkbase/fs.h"
#include "nkupdate/download.h"

struct ssl_ctx_st;

namespace nktest {

// A TLS server on 127.0.0.1 that answers one request with bytes written by the test, for
// response heads that the HTTP server library refuses to produce (stray control bytes, folded
// header lines) and for servers that misbehave on purpose (endless answers, a torn TLS record,
// silence). Its CA is made at start; the connection closes after the answer.
class RawTlsServer {
 public:
  // How a hostile server answers its one connection.
  struct Script {
    // Written once the request has been read.
    std::string answer;
    // Then written again and again until the client leaves or `repeat_limit` bytes went out.
    std::string repeat;
    std::size_t repeat_limit = 64 << 20;
    // Then written to the socket itself, past TLS: the start of a record that never ends.
    std::string torn_record;
    // Accepts and starts no TLS at all.
    bool no_handshake = false;
    // Reads the request and never answers.
    bool silent = false;
  };

  explicit RawTlsServer(std::string answer);
  explicit RawTlsServer(Script script);
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  std::string url(const std::string& path) const;
  nkupdate::download::AgentOptions agent_options() const;
  // Waits until the connection is over and returns how many bytes of the answer went out.
  std::size_t bytes_sent();

 private:
  void serve(const Script& script);
  void stop();

  struct ContextFree {
    void operator()(ssl_ctx_st* context) const;
  };

  TempDir dir_;
  std::unique_ptr<ssl_ctx_st, ContextFree> context_;
  nkbase::fs::Fd listener_;
  int port_ = 0;
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

}  // namespace nktest
