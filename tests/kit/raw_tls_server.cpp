#include "kit/raw_tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "nkrelease/tls_cert.h"

namespace nktest {

void RawTlsServer::ContextFree::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

RawTlsServer::RawTlsServer(std::string answer)
    : RawTlsServer([&] {
        Script script;
        script.answer = std::move(answer);
        return script;
      }()) {}

RawTlsServer::RawTlsServer(Script script) : context_(SSL_CTX_new(TLS_server_method())) {
  auto identity = nkrelease::make_local_tls_identity();
  if (!identity) throw std::runtime_error(identity.error().full_text());
  write_file(dir_.join("ca.pem"), identity->ca_cert_pem);
  if (!context_ || !nkrelease::use_server_identity(context_.get(), *identity))
    throw std::runtime_error("TLS context");

  // SOCK_CLOEXEC and accept4 are missing on macOS; tests start no programs meanwhile.
  listener_.reset(::socket(AF_INET, SOCK_STREAM, 0));
  if (listener_) ::fcntl(listener_.get(), F_SETFD, FD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if (!listener_ || ::bind(listener_.get(), raw, length) != 0 ||
      ::getsockname(listener_.get(), raw, &length) != 0 || ::listen(listener_.get(), 4) != 0)
    throw std::runtime_error("listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, script = std::move(script)] { serve(script); });
}

RawTlsServer::~RawTlsServer() { stop(); }

std::size_t RawTlsServer::bytes_sent() {
  if (thread_.joinable()) thread_.join();
  return sent_;
}

void RawTlsServer::stop() {
  if (!thread_.joinable()) return;
  // Unblocks an accept that never got its client: a connection of our own does so everywhere,
  // shutting the listener down only on Linux.
  nkbase::fs::Fd waker(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (waker) (void)::connect(waker.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::shutdown(listener_.get(), SHUT_RDWR);
  thread_.join();
}

void RawTlsServer::serve(const Script& script) {
  // A client that leaves early makes a write fail with EPIPE instead of killing the test.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  nkbase::fs::Fd client(::accept(listener_.get(), nullptr, nullptr));
  if (!client) return;
  ::fcntl(client.get(), F_SETFD, FD_CLOEXEC);
  char buffer[4096];
  if (script.no_handshake) {
    while (::read(client.get(), buffer, sizeof buffer) > 0) {
    }
    return;
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_.get()), SSL_free);
  SSL_set_fd(ssl.get(), client.get());
  if (SSL_accept(ssl.get()) != 1) return;
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  if (script.silent) {
    // Until the client gives up and closes.
    while (SSL_read(ssl.get(), buffer, sizeof buffer) > 0) {
    }
    return;
  }
  auto write = [&](const std::string& bytes) {
    if (bytes.empty()) return true;
    int n = SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) return false;
    sent_ += static_cast<std::size_t>(n);
    return true;
  };
  if (!write(script.answer)) return;
  while (!script.repeat.empty() && sent_ < script.repeat_limit)
    if (!write(script.repeat)) return;
  if (!script.torn_record.empty()) {
    (void)::write(client.get(), script.torn_record.data(), script.torn_record.size());
    return;
  }
  SSL_shutdown(ssl.get());
}

std::string RawTlsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

nkupdate::download::AgentOptions RawTlsServer::agent_options() const {
  nkupdate::download::AgentOptions options;
  options.extra_ca_file = dir_.join("ca.pem");
  options.connect_timeout = std::chrono::seconds(2);
  options.read_timeout = std::chrono::seconds(2);
  return options;
}

}  // namespace nktest
