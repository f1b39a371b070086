#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace nktest {

// Runs `body` in a forked child process and waits for it. Returns the child's exit code, or
// 128 + the signal number when a signal ended it.
int run_in_child(const std::function<int()>& body);

// A program started by absolute path with this process's environment plus `extra_env`
// ("NAME=value" each), its output and error going to `output`. Killed with SIGKILL and waited
// for when dropped while still running.
class SpawnedProcess {
 public:
  SpawnedProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env, const std::string& output);
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  // True once the process has ended; collects its status then.
  bool finished();
  // Ends it with SIGKILL, whatever it was doing.
  void kill();
  // Waits for the end. The exit code, or 128 + the signal number.
  int wait();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace nktest
