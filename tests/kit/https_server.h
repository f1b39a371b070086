#pragma once

// An HTTPS server on 127.0.0.1 for tests, with a CA and certificate made at start, handlers that
// misbehave on purpose, and a record of the requests each path received.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/temp_dir.h"
#include "nkrelease/tls_cert.h"
#include "nkupdate/download.h"

namespace nktest {

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Starts serving with a certificate for `server_names` (subjectAltName text); throws
  // std::runtime_error when it cannot.
  explicit HttpsServer(const char* server_names = nkrelease::kLocalServerNames);
  // Releases stalled handlers, then stops and joins.
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Answers GET `path` with `handler`. The handler sees no parsed ranges, so it alone decides
  // what a "range" header gets; the header itself is recorded.
  void on(const std::string& path, Handler handler);

  // Expectation mode, from the first call on: `path` must be requested exactly `times` times,
  // each answered by `handler`; any other request (another path, one time too many, a path
  // registered with `on`) is answered 500. Checked when the server stops: every miss and every
  // unexpected request is a test failure.
  void expect(const std::string& path, Handler handler, int times = 1);

  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }
  // PEM file of the CA that issued the server's certificate.
  std::string ca_file() const { return dir_.join("ca.pem"); }
  // Trusts the CA; one-second read and two-second connect time-outs.
  nkupdate::download::AgentOptions agent_options() const;

  // Requests that reached `path`, and the headers of each in order.
  int hits(const std::string& path) const;
  std::vector<httplib::Headers> requests(const std::string& path) const;

  // Blocks a handler until the server shuts down (or at most `limit`).
  void wait_for_shutdown(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable shutdown_cv_;
  bool shutting_down_ = false;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::vector<httplib::Headers>> requests_;
  struct Expectation {
    Handler handler;
    int times = 0;
    int served = 0;
  };
  std::map<std::string, Expectation> expected_;
  std::vector<std::string> unexpected_;
  // Answers the request of `path` while `mutex_` is held; null for a 500.
  Handler pick_handler(const std::string& path);
  void check_expectations() const;
};

// Canned answers.
// `status` with `body` and extra `headers`.
HttpsServer::Handler respond(int status, std::string body, httplib::Headers headers = {});
// A redirect to `location` with `status`.
HttpsServer::Handler redirect(int status, std::string location);
// Status 200 and a body that never ends until the client goes away.
HttpsServer::Handler endless_body();
// Status 200 announcing `content.size()` bytes, sending the first `sent` of them, then closing.
HttpsServer::Handler cut_body(std::string content, std::size_t sent);
// `status`, `headers`, and the first `sent` bytes of `content` announced as its full length;
// then silence until the server shuts down.
HttpsServer::Handler stall_after(const HttpsServer& server, int status, std::string content,
                                 std::size_t sent, httplib::Headers headers = {});
// An honest range server: 206 with the exact content range for "bytes=N-", else 200.
HttpsServer::Handler serve_ranges(std::string content);

}  // namespace nktest
