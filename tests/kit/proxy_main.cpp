// A small proxy for tests, HTTP CONNECT or SOCKS5, on the listening socket it inherits as
// descriptor 3, answering as the test asks and recording each request:
//   nk_test_proxy <http|socks5> <tunnel|login|refuse> <record file>
// Each record line is "<answer> <host>:<port>" (answer: tunnel, login, refuse, unreachable),
// with " credentials" added when the client offered a login. Tunnels lead to loopback
// addresses only. Runs until killed.
//
// Written here rather than taken from Debian (tinyproxy, microsocks, dante): the tests need a
// proxy that listens on a port the system picked, says what it was asked for, and asks for a
// login or refuses on demand, in both protocols, with no configuration file and no privileges.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "nkbase/fs.h"

namespace {

using nkbase::fs::Fd;
using nkbase::fs::retry_eintr;

constexpr int kListener = 3;
constexpr std::size_t kLongestHead = 16'384;

enum class Answer { tunnel, login, refuse };

Answer g_answer = Answer::tunnel;
int g_record = -1;

bool read_exact(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t got = retry_eintr([&] { return ::read(fd, bytes, size); });
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// One write per line, appended: lines of parallel connections never mix.
void record(std::string line) {
  line += '\n';
  (void)write_all(g_record, line);
}

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6)
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;
}

// A connection to `host`:`port` when the name stands for a loopback address.
Fd connect_loopback(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return Fd();
  Fd connection;
  for (addrinfo* a = found; a != nullptr && !connection; a = a->ai_next) {
    if (!is_loopback(a->ai_addr)) continue;
    Fd attempt(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (attempt &&
        retry_eintr([&] { return ::connect(attempt.get(), a->ai_addr, a->ai_addrlen); }) == 0)
      connection = std::move(attempt);
  }
  ::freeaddrinfo(found);
  return connection;
}

// Copies both ways until both sides have finished sending.
void relay(int a, int b) {
  std::array<pollfd, 2> polls{pollfd{a, POLLIN, 0}, pollfd{b, POLLIN, 0}};
  std::array<char, 16'384> buffer;
  while (polls[0].fd >= 0 || polls[1].fd >= 0) {
    if (retry_eintr([&] { return ::poll(polls.data(), polls.size(), -1); }) < 0) return;
    for (std::size_t i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const int to = i == 0 ? b : a;
      const ssize_t got =
          retry_eintr([&] { return ::read(polls[i].fd, buffer.data(), buffer.size()); });
      if (got <= 0) {
        ::shutdown(to, SHUT_WR);
        polls[i].fd = -1;
      } else if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return;
      }
    }
  }
}

// "host:port" with an IPv6 host in brackets, as both protocols name a target.
std::pair<std::string, std::string> split_target(std::string_view target) {
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string host(target.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return {host, std::string(target.substr(colon + 1))};
}

void serve_http(Fd client) {
  std::string head;
  char c = 0;
  while (!head.ends_with("\r\n\r\n")) {
    if (head.size() > kLongestHead || !read_exact(client.get(), &c, 1)) return;
    head += c;
  }
  // "CONNECT host:port HTTP/1.1"
  const auto first_end = head.find("\r\n");
  const std::string_view line = std::string_view(head).substr(0, first_end);
  if (!line.starts_with("CONNECT ")) return;
  const std::string target(line.substr(8, line.rfind(' ') - 8));
  std::string lowered = head;
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char x) { return std::tolower(x); });
  const std::string offered =
      lowered.find("\r\nproxy-authorization:") != std::string::npos ? " credentials" : "";
  switch (g_answer) {
    case Answer::login:
      record("login " + target + offered);
      (void)write_all(client.get(),
                      "HTTP/1.1 407 Proxy Authentication Required\r\n"
                      "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    case Answer::refuse:
      record("refuse " + target + offered);
      (void)write_all(client.get(),
                      "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    case Answer::tunnel:
      break;
  }
  const auto [host, port] = split_target(target);
  Fd upstream = connect_loopback(host, port);
  if (!upstream) {
    record("unreachable " + target + offered);
    (void)write_all(client.get(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  record("tunnel " + target + offered);
  if (write_all(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n"))
    relay(client.get(), upstream.get());
}

void socks_reply(int fd, unsigned char code) {
  const unsigned char reply[] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
  (void)write_all(fd, std::string_view(reinterpret_cast<const char*>(reply), sizeof reply));
}

void serve_socks5(Fd client) {
  const int fd = client.get();
  unsigned char greeting[2];
  if (!read_exact(fd, greeting, 2) || greeting[0] != 5) return;
  std::string methods(greeting[1], '\0');
  if (!read_exact(fd, methods.data(), methods.size())) return;
  const bool offers_login = methods.find('\x02') != std::string::npos;
  if (g_answer == Answer::login) {
    // Asks for a name and password and takes none.
    record(std::string("login -") + (offers_login ? " credentials" : ""));
    if (!offers_login) {
      (void)write_all(fd, "\x05\xff");
      return;
    }
    (void)write_all(fd, std::string_view("\x05\x02", 2));
    unsigned char lengths[2];
    std::string skipped(255, '\0');
    if (!read_exact(fd, lengths, 2) || !read_exact(fd, skipped.data(), lengths[1]) ||
        !read_exact(fd, lengths + 1, 1) || !read_exact(fd, skipped.data(), lengths[1]))
      return;
    (void)write_all(fd, std::string_view("\x01\x01", 2));
    return;
  }
  if (methods.find('\x00') == std::string::npos) {
    (void)write_all(fd, "\x05\xff");
    return;
  }
  if (!write_all(fd, std::string_view("\x05\x00", 2))) return;
  unsigned char request[4];
  if (!read_exact(fd, request, 4) || request[0] != 5 || request[1] != 1) return;
  std::string host;
  if (request[3] == 1 || request[3] == 4) {
    const int family = request[3] == 1 ? AF_INET : AF_INET6;
    unsigned char address[16];
    char text[INET6_ADDRSTRLEN] = {};
    if (!read_exact(fd, address, family == AF_INET ? 4 : 16) ||
        ::inet_ntop(family, address, text, sizeof text) == nullptr)
      return;
    host = family == AF_INET ? text : "[" + std::string(text) + "]";
  } else if (request[3] == 3) {
    unsigned char length = 0;
    if (!read_exact(fd, &length, 1)) return;
    host.resize(length);
    if (!read_exact(fd, host.data(), length)) return;
  } else {
    return;
  }
  unsigned char port_bytes[2];
  if (!read_exact(fd, port_bytes, 2)) return;
  const std::string port = std::to_string(port_bytes[0] << 8 | port_bytes[1]);
  const std::string target = host + ":" + port;
  if (g_answer == Answer::refuse) {
    record("refuse " + target);
    socks_reply(fd, 2);  // connection not allowed by ruleset
    return;
  }
  Fd upstream = connect_loopback(split_target(target).first, port);
  if (!upstream) {
    record("unreachable " + target);
    socks_reply(fd, 5);  // connection refused
    return;
  }
  record("tunnel " + target);
  socks_reply(fd, 0);
  relay(fd, upstream.get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: nk_test_proxy <http|socks5> <tunnel|login|refuse> <record>\n");
    return 64;
  }
  const std::string protocol = argv[1];
  const std::string answer = argv[2];
  if ((protocol != "http" && protocol != "socks5") ||
      (answer != "tunnel" && answer != "login" && answer != "refuse")) {
    std::fprintf(stderr, "nk_test_proxy: unknown protocol or answer\n");
    return 64;
  }
  g_answer = answer == "tunnel"  ? Answer::tunnel
             : answer == "login" ? Answer::login
                                 : Answer::refuse;
  std::signal(SIGPIPE, SIG_IGN);
  g_record = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (g_record < 0) {
    std::perror("nk_test_proxy: record file");
    return 1;
  }
  ::fcntl(kListener, F_SETFD, FD_CLOEXEC);
  for (;;) {
    Fd client(retry_eintr([] { return ::accept(kListener, nullptr, nullptr); }));
    if (!client) {
      std::perror("nk_test_proxy: accept");
      return 1;
    }
    ::fcntl(client.get(), F_SETFD, FD_CLOEXEC);
    std::thread(protocol == "http" ? serve_http : serve_socks5, std::move(client)).detach();
  }
}
