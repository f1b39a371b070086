#include "nkbase/child_process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "exit_watch.h"
#include "spawn_parts.h"

extern char** environ;

namespace nkbase::process {
namespace {

// A pipe whose two ends are close-on-exec: only the child's dup2 copies outlive the spawn.
// pipe2 is missing on macOS; every spawn of ours happens on the run's one thread, so no other
// child can inherit the ends before the flag is set.
Result<std::pair<fs::Fd, fs::Fd>> make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return fail(fs::last_error());
  fs::Fd read_end(fds[0]), write_end(fds[1]);
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0)
    return fail(fs::last_error());
  return std::pair(std::move(read_end), std::move(write_end));
}

Result<void> check(int rc) {
  if (rc != 0) return fail(Error::from_errno(rc));
  return {};
}

}  // namespace

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return fail(Error::from_errno(ENOMEM));
  NK_TRY(check(reset_signals(attributes.get())));

  auto [input_read, input_write] = NK_TRY(make_pipe());
  auto [output_read, output_write] = NK_TRY(make_pipe());
  NK_TRY(check(posix_spawn_file_actions_adddup2(actions.get(), input_read.get(), 0)));
  NK_TRY(check(posix_spawn_file_actions_adddup2(actions.get(), output_write.get(), 1)));
  NK_TRY(check(posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0)));
  // Only this end waits never; the child reads its own end as usual.
  const int flags = ::fcntl(input_write.get(), F_GETFL);
  if (flags < 0 || ::fcntl(input_write.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(fs::last_error());

  pid_t pid = 0;
  NK_TRY(check(
      ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ)));
  return Child(pid, std::move(input_write), std::move(output_read));
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)) {}

Child::~Child() { end(std::chrono::milliseconds(0)); }

Child::Sent Child::send(std::string_view message) {
  if (!input_) return Sent::closed;
  // Up to PIPE_BUF bytes go into a pipe whole or not at all; longer ones could go in part.
  if (message.size() > PIPE_BUF) return Sent::dropped;
  const ssize_t n =
      fs::retry_eintr([&] { return ::write(input_.get(), message.data(), message.size()); });
  if (n == static_cast<ssize_t>(message.size())) return Sent::whole;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::dropped;
  // EPIPE, or anything that makes the pipe useless: nothing more is sent.
  input_.reset();
  return Sent::closed;
}

void Child::end(std::chrono::milliseconds grace) {
  input_.reset();
  if (pid_ <= 0) return;
  reap_within(pid_, grace);
  pid_ = -1;
}

}  // namespace nkbase::process
