#include "kit/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/file_facts.h"
#include "nkbase/fs.h"
#include "nkrelease/tls_cert.h"

namespace nktest {
namespace {

// A port that was free a moment ago; nginx may still lose it to another process, so starting
// is retried.
int free_port() {
  nkbase::fs::Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!sock || ::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
  nkbase::fs::Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return sock && ::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::string configuration(const std::string& dir, const std::string& root, int port) {
  std::string text =
      "daemon off;\n"
      "worker_processes 1;\n"
      "pid " +
      dir +
      "/nginx.pid;\n"
      "error_log " +
      dir + "/error.log;\n";
  // Started by root, workers would drop to "nobody", which cannot enter a private temp dir.
  if (::geteuid() == 0) {
    if (const passwd* user = ::getpwuid(0)) text += std::string("user ") + user->pw_name + ";\n";
  }
  text +=
      "events { worker_connections 64; }\n"
      "http {\n"
      "  log_format served '$request_method $uri $status range=$http_range';\n"
      "  access_log " +
      dir +
      "/access.log served;\n"
      "  client_body_temp_path " +
      dir +
      "/temp/body;\n"
      "  proxy_temp_path " +
      dir +
      "/temp/proxy;\n"
      "  fastcgi_temp_path " +
      dir +
      "/temp/fastcgi;\n"
      "  uwsgi_temp_path " +
      dir +
      "/temp/uwsgi;\n"
      "  scgi_temp_path " +
      dir +
      "/temp/scgi;\n"
      "  types { application/json json; application/zip zip; }\n"
      "  default_type application/octet-stream;\n"
      "  server {\n"
      "    listen 127.0.0.1:" +
      std::to_string(port) +
      " ssl;\n"
      "    ssl_certificate " +
      dir +
      "/server.pem;\n"
      "    ssl_certificate_key " +
      dir +
      "/server.key;\n"
      "    root " +
      root +
      ";\n"
      // The lifetimes of the README's configuration: the manifest is read fresh, a package
      // never changes under its versioned path.
      "    location /channels/ { add_header Cache-Control \"max-age=60\"; }\n"
      "    location /releases/ {\n"
      "      add_header Cache-Control \"public, max-age=31536000, immutable\";\n"
      "    }\n"
      "  }\n"
      "}\n";
  return text;
}

}  // namespace

std::string NginxServer::program() {
  // Homebrew puts nginx on the PATH; Debian's is in /usr/sbin, often not on a user's PATH.
  std::vector<std::string> candidates;
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path != nullptr ? path : ""; !rest.empty();) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    if (!dir.empty()) candidates.push_back(std::string(dir) + "/nginx");
  }
  candidates.insert(candidates.end(), {"/usr/sbin/nginx", "/usr/local/sbin/nginx"});
  for (const auto& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

NginxServer::NginxServer(const std::string& root) {
  auto identity = nkrelease::make_local_tls_identity();
  if (!identity) throw std::runtime_error(identity.error().full_text());
  write_file(dir_.join("ca.pem"), identity->ca_cert_pem);
  write_file(dir_.join("server.pem"), identity->server_cert_pem);
  write_file(dir_.join("server.key"), identity->server_key_pem, 0600);
  if (!nkbase::fs::create_directories(dir_.join("temp")))
    throw std::runtime_error("cannot create " + dir_.join("temp"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start(root)) return;
  }
  throw std::runtime_error("nginx did not start: " +
                           content_of(dir_.join("error.log")).value_or(""));
}

bool NginxServer::start(const std::string& root) {
  port_ = free_port();
  write_file(dir_.join("nginx.conf"), configuration(dir_.path(), root, port_));
  process_ = std::make_unique<BackgroundProcess>(
      program(), std::vector<std::string>{"-p", dir_.path(), "-c", dir_.join("nginx.conf"), "-e",
                                          dir_.join("error.log")});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts_connections(port_)) return true;
    if (!process_->running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  process_.reset();
  return false;
}

nkupdate::download::AgentOptions NginxServer::agent_options() const {
  nkupdate::download::AgentOptions options;
  options.extra_ca_file = ca_file();
  options.connect_timeout = std::chrono::seconds(5);
  options.read_timeout = std::chrono::seconds(5);
  return options;
}

std::string NginxServer::access_log() const {
  return content_of(dir_.join("access.log")).value_or("");
}

}  // namespace nktest
