#pragma once

// A program run as a separate process, the way a publisher or a script runs it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "kit/temp_dir.h"

namespace nktest {

struct CommandResult {
  // The exit status, or 128 + the signal number when a signal ended it.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` (no shell), standard input empty, and waits for it.
CommandResult run_command(const std::string& program, const std::vector<std::string>& args);

// A long-running child (a server): standard output and error go to files, and it is ended with
// SIGTERM and waited for when dropped.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The first line of standard output, without its line feed; empty when the process ended or
  // `limit` passed first.
  std::string first_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Not yet ended.
  bool running();
  // Waits for the process to end (at most `limit`, then it is killed with SIGKILL); its status.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string out() const;
  std::string err() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace nktest
