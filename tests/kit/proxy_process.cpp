#include "kit/proxy_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "kit/child_process.h"
#include "nkbase/fs.h"

namespace nktest {
namespace {

// A close-on-exec socket listening on 127.0.0.1 at a port the system picks.
nkbase::fs::Fd listen_on_loopback(int& port) {
  nkbase::fs::Fd socket(::socket(AF_INET, SOCK_STREAM, 0));
  if (!socket) throw std::runtime_error("proxy: socket failed");
  ::fcntl(socket.get(), F_SETFD, FD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 64) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("proxy: cannot listen on 127.0.0.1");
  port = ntohs(address.sin_port);
  return socket;
}

}  // namespace

ProxyProcess::ProxyProcess(Protocol protocol, Answer answer) : protocol_(protocol) {
  nkbase::fs::Fd listener = listen_on_loopback(port_);
  const std::string program = NK_TEST_PROXY_PATH;
  std::vector<std::string> args = {program, protocol == Protocol::http ? "http" : "socks5",
                                   answer == Answer::tunnel  ? "tunnel"
                                   : answer == Answer::login ? "login"
                                                             : "refuse",
                                   dir_.join("requests")};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Only the listener goes to the child, as descriptor 3; between fork and exec nothing but
  // async-signal-safe calls.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("proxy: fork failed");
  if (pid_ == 0) {
    if (listener.get() == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(listener.get(), 3) != 3)
      ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

ProxyProcess::~ProxyProcess() {
  ::kill(pid_, SIGKILL);
  try {
    (void)reap(pid_, 0);
  } catch (const std::runtime_error&) {
    // Nothing is left to wait for.
  }
}

std::string ProxyProcess::url() const {
  return std::string(protocol_ == Protocol::http ? "http" : "socks5h") +
         "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ProxyProcess::requests() const {
  std::vector<std::string> lines;
  auto text = nkbase::fs::read_whole_file(dir_.join("requests"));
  std::istringstream stream(text.value_or(""));
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace nktest
