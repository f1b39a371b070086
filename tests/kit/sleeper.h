#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace nktest {

// Puts a copy of the system's sleep program at `path` (mode 0755), creating its directories.
void install_sleep_program(const std::string& path);

// Returns once the process lister shows `pid`, or after five seconds. On Linux a spawn or an exec
// report returns while the kernel is still inside execve, before it has set up the argument area
// that the lister reads; until then a shutdown step looking for the new program would miss it.
void wait_until_listed(pid_t pid);

// A child process running the program at `path`, started by exactly that text (from `cwd` when
// given) and asked to sleep far longer than any test. The descriptor `keep_open`, when given,
// stays open in it (so a lock held through it is held by the child). The constructor returns
// once the program has replaced the forked child and the process lister shows it.
class Sleeper {
 public:
  explicit Sleeper(const std::string& path, std::optional<std::string> cwd = std::nullopt,
                   int keep_open = -1);
  ~Sleeper();
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  pid_t pid() const { return pid_; }

  // Sends SIGTERM, waits for the child and returns the signal that ended it: SIGKILL when it had
  // been killed before (a pending SIGKILL decides how a process ends), SIGTERM when it was still
  // running, 0 when it exited by itself.
  int stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> end_signal_;
};

// Installs the sleep program at `path` and starts it from there.
std::unique_ptr<Sleeper> start_sleeper(const std::string& path);

// As start_sleeper, with the lock of `lock` (a lock file, or a directory) taken first and then
// held by the child alone.
std::unique_ptr<Sleeper> start_sleeper_holding(const std::string& path, const std::string& lock);

}  // namespace nktest
