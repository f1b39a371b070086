#pragma once

// A proxy in a process of its own (nk_test_proxy) on 127.0.0.1, listening before it starts, so
// that it takes connections from the first moment; killed when dropped.

#include <sys/types.h>

#include <string>
#include <vector>

#include "kit/temp_dir.h"

namespace nktest {

class ProxyProcess {
 public:
  enum class Protocol { http, socks5 };
  // What it does with each request: open the tunnel, ask for a login (and take none), refuse.
  enum class Answer { tunnel, login, refuse };

  // Throws std::runtime_error when it cannot start.
  ProxyProcess(Protocol protocol, Answer answer);
  ~ProxyProcess();
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "socks5h://127.0.0.1:<port>", for a proxy variable.
  std::string url() const;
  // One line per request so far: "<answer> <host>:<port>" (see proxy_main.cpp).
  std::vector<std::string> requests() const;

 private:
  Protocol protocol_;
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace nktest
