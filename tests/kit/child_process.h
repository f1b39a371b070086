#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace nktest {

// Where a started program's output goes: standard output to `out`, standard error to `err`, or
// to `out` as well when `err` is empty; appended to, or truncated first.
struct ProgramOutput {
  std::string out;
  std::string err;
  bool append = false;
};

// The one way the kit starts a program: by absolute path with `args`, standard input empty, this
// process's environment plus `extra_env` ("NAME=value" each), every signal at its default and
// none blocked. Throws when it cannot start.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env, const ProgramOutput& output);

// The exit code of an ended child, or 128 + the signal number; -1 while it still runs (only
// with WNOHANG in `options`). Throws when waitpid fails.
int reap(pid_t pid, int options);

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
  // As above, its output and error going where `output` says.
  SpawnedProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env, const ProgramOutput& output);
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  // True once the process has ended; collects its status then.
  bool finished();
  // Ends it with SIGKILL, whatever it was doing.
  void kill();
  // Sends it `signal` unless it has ended.
  void send(int signal);
  pid_t pid() const { return pid_; }
  // Waits for the end. The exit code, or 128 + the signal number.
  int wait();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace nktest
