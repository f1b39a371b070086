#include "support/raw_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tls_cert.h"

namespace nktest {

RawTlsServer::RawTlsServer(std::string answer) {
  auto identity = nkrelease::make_local_tls_identity();
  if (!identity) throw std::runtime_error(identity.error().full_text());
  write_file(dir_.join("ca.pem"), identity->ca_cert_pem);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  context_ = context;
  if (context == nullptr || !nkrelease::use_server_identity(context, *identity))
    throw std::runtime_error("TLS context");

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::listen(listener_, 4) != 0)
    throw std::runtime_error("listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, answer = std::move(answer)] { serve(answer); });
}

RawTlsServer::~RawTlsServer() {
  // Unblocks an accept that never got its client.
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void RawTlsServer::serve(std::string answer) {
  int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, client);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(client);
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
