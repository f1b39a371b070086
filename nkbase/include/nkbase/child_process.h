#pragma once

// A program that runs beside this process instead of being waited for: started by absolute path
// without a shell, its standard input a pipe this process writes without ever blocking, its
// standard output a pipe this process reads, its standard error discarded. The child starts with
// every signal at its default disposition and none blocked.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "nkbase/error.h"
#include "nkbase/fs.h"

namespace nkbase::process {

class Child {
 public:
  // Starts `program` with `args` (not including argv[0]). The operating system's error when it
  // cannot be started.
  static Result<Child> start(const std::string& program, const std::vector<std::string>& args);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // end() with no grace.
  ~Child();

  // What became of one message sent to the child's input.
  enum class Sent { whole, dropped, closed };

  // Writes `message` whole or not at all, never waiting: `dropped` when the pipe has no room for
  // it now (or it is longer than the pipe writes at once), `closed` once the child has closed
  // its input or the input was closed here.
  Sent send(std::string_view message);

  // The read end of the child's standard output (blocking, close-on-exec); -1 once ended.
  int output() const { return output_.get(); }

  pid_t pid() const { return pid_; }

  // Closes the child's input, so that a child reading it sees its end.
  void close_input() { input_.reset(); }

  // Closes its input, gives the child up to `grace` to exit by itself, then kills it with
  // SIGKILL; returns once it has been waited for. Does nothing a second time.
  void end(std::chrono::milliseconds grace);

 private:
  Child(pid_t pid, fs::Fd input, fs::Fd output)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}
  pid_t pid_ = -1;
  fs::Fd input_;
  fs::Fd output_;
};

}  // namespace nkbase::process
