#include "nkbase/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "exit_watch.h"
#include "nkbase/fs.h"
#include "nkbase/stop.h"
#include "spawn_parts.h"

extern char** environ;

namespace nkbase::process {
namespace {

// How often the collector looks whether the child has exited while its pipe stays silent.
constexpr int kExitPollMs = 100;
// The longest pause between two looks at a child waited for without a pipe.
constexpr auto kWaitPollMax = std::chrono::milliseconds(20);
// How long a child asked to end after a stop may take before it is killed.
constexpr auto kEndGrace = std::chrono::milliseconds(250);

// The child's status once it has exited, without waiting.
Result<std::optional<int>> exited(pid_t pid) {
  int status = 0;
  pid_t done = fs::retry_eintr([&] { return ::waitpid(pid, &status, WNOHANG); });
  if (done < 0) return fail(fs::last_error());
  if (done == 0) return std::optional<int>();
  return std::optional<int>(status);
}

// Ends the child of a run that was asked to stop: SIGTERM lets the tool end in its own way,
// SIGKILL follows after kEndGrace. Returns once the child is reaped.
void end_child(pid_t pid) {
  (void)::kill(pid, SIGTERM);
  reap_within(pid, kEndGrace);
}

// Waits for the child's end in pauses that the exit cuts short, rather than in one blocking
// waitpid: a stop asked for on another thread interrupts no call of this one, and is seen
// after the current pause at the latest.
Result<int> wait_for(pid_t pid) {
  const ExitWatch watch(pid);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (auto status = NK_TRY(exited(pid)); status) return *status;
    if (stop::requested()) {
      end_child(pid);
      return fail(stop::stopped());
    }
    watch.wait(pause);
    pause = std::min(pause * 2, kWaitPollMax);
  }
}

// Reads the child's output until the pipe ends, the limit is reached or the child has exited
// and nothing more is waiting in the pipe (a process it left behind may hold the pipe for
// ever). Sets `status` when it sees the child exit. On a stop it ends the child and fails with
// stop::stopped(), `status` set.
Result<void> collect(int fd, pid_t pid, std::string& output, std::optional<int>& status) {
  std::array<std::byte, 8192> buffer;
  for (;;) {
    if (!status && stop::requested()) {
      end_child(pid);
      status = 0;
      return fail(stop::stopped());
    }
    pollfd ready{fd, POLLIN, 0};
    int count = fs::retry_eintr([&] { return ::poll(&ready, 1, status ? 0 : kExitPollMs); });
    if (count < 0) return fail(fs::last_error());
    if (count > 0) {
      auto n = NK_TRY(fs::read_some(fd, buffer));
      if (n == 0) return {};
      const std::size_t keep = std::min(n, kOutputLimit - output.size());
      output.append(reinterpret_cast<const char*>(buffer.data()), keep);
      if (output.size() == kOutputLimit) return {};
    } else if (status) {
      return {};
    }
    if (!status) status = NK_TRY(exited(pid));
  }
}

// The inherited environment with `overrides` put in place of the variables they name.
std::vector<char*> environment_with(const std::vector<std::string>& overrides) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<char*> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const auto name = name_of(*entry);
    const bool replaced = std::ranges::any_of(
        overrides, [&](const std::string& update) { return name_of(update) == name; });
    if (!replaced) entries.push_back(*entry);
  }
  for (const auto& update : overrides) entries.push_back(const_cast<char*>(update.c_str()));
  entries.push_back(nullptr);
  return entries;
}

}  // namespace

Result<Exit> run(const std::string& program, const std::vector<std::string>& args, Streams streams,
                 const std::vector<std::string>& environment,
                 const std::function<void(int pid)>& started) {
  if (stop::requested()) return fail(stop::stopped());
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return fail(Error::from_errno(ENOMEM));
  if (int rc = reset_signals(attributes.get()); rc != 0) return fail(Error::from_errno(rc));

  fs::Fd read_end, write_end;
  if (streams == Streams::collect) {
    int fds[2];
    // pipe2 is missing on macOS; nothing else of ours spawns concurrently, so the window
    // before close-on-exec is set cannot leak the descriptors.
    if (::pipe(fds) != 0) return fail(fs::last_error());
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    // dup2 in the child clears close-on-exec on the target descriptor.
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0); rc)
      return fail(Error::from_errno(rc));
    if (int rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1); rc)
      return fail(Error::from_errno(rc));
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0); rc)
      return fail(Error::from_errno(rc));
  } else if (streams == Streams::discard_output) {
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0); rc)
      return fail(Error::from_errno(rc));
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0); rc)
      return fail(Error::from_errno(rc));
  }

  auto envp = environment.empty() ? std::vector<char*>{} : environment_with(environment);
  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                             envp.empty() ? environ : envp.data());
      rc != 0)
    return fail(Error::from_errno(rc));
  if (started) started(pid);

  Exit exit;
  std::optional<int> status;
  Result<void> collected;
  if (streams == Streams::collect) {
    write_end.reset();
    collected = collect(read_end.get(), pid, exit.output, status);
    // Closed before any wait: a child still writing must not block on a pipe nobody reads.
    read_end.reset();
  }
  if (!status) status = NK_TRY(wait_for(pid));
  NK_TRY(collected);
  exit.success = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return exit;
}

}  // namespace nkbase::process
