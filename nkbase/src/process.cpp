#include "nkbase/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>

#include "nkbase/fs.h"

extern char** environ;

namespace nkupdate::process {
namespace {

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

Result<int> wait_for(pid_t pid) {
  int status = 0;
  if (fs::retry_eintr([&] { return ::waitpid(pid, &status, 0); }) < 0)
    return fail(fs::last_error());
  return status;
}

}  // namespace

Result<Exit> run(const std::string& program, const std::vector<std::string>& args,
                 Streams streams) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  if (!actions.ok()) return fail(Error::from_errno(ENOMEM));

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
  }

  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
      rc != 0)
    return fail(Error::from_errno(rc));

  Exit exit;
  if (streams == Streams::collect) {
    write_end.reset();
    std::array<std::byte, 8192> buffer;
    for (;;) {
      auto n = fs::read_some(read_end.get(), buffer);
      if (!n) {
        (void)wait_for(pid);
        return fail(n.error());
      }
      if (*n == 0) break;
      exit.output.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
  }
  int status = NK_TRY(wait_for(pid));
  exit.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return exit;
}

}  // namespace nkupdate::process
