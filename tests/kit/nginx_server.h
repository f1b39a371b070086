#pragma once

// nginx from the system as a static HTTPS host: started as a child on a free port of 127.0.0.1
// with its own configuration, certificate (made at start), pid file, logs and temporary paths in
// a temporary directory, and stopped when dropped.

#include <memory>
#include <string>

#include "kit/command.h"
#include "kit/temp_dir.h"
#include "nkupdate/download.h"

namespace nktest {

class NginxServer {
 public:
  // The nginx program (the first on the PATH, else /usr/sbin/nginx or /usr/local/sbin/nginx), or
  // empty when there is none.
  static std::string program();

  // Serves `root` (which may still be empty) with the cache lifetimes a release directory
  // needs. Throws when nginx does not start.
  explicit NginxServer(const std::string& root);

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return dir_.join("ca.pem"); }
  // Trusts the CA; short time-outs.
  nkupdate::download::AgentOptions agent_options() const;
  // Access log lines so far: "<method> <uri> <status> range=<range header>".
  std::string access_log() const;

 private:
  bool start(const std::string& root);

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace nktest
