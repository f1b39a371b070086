#include "kit/sleeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kit/fake_tools.h"
#include "nkbase/fs.h"
#include "nkbase/process.h"

namespace nktest {

namespace {

bool listed(const std::string& listing, pid_t pid) {
  const std::string id = std::to_string(pid);
  std::istringstream lines(listing);
  std::string first;
  std::string rest;
  while (lines >> first && std::getline(lines, rest))
    if (first == id) return true;
  return false;
}

}  // namespace

void wait_until_listed(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    auto exit = nkbase::process::run(standin_tools().ps, {"-axo", "pid=,comm="},
                                     nkbase::process::Streams::collect);
    if (exit && listed(exit->output, pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
}

void install_sleep_program(const std::string& path) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms(0755));
}

Sleeper::Sleeper(const std::string& path, std::optional<std::string> cwd, int keep_open) {
  // Closed by a successful exec; a failed one writes its errno first.
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
  ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(report[0]);
    if (keep_open >= 0) ::fcntl(keep_open, F_SETFD, 0);
    if (!cwd || ::chdir(cwd->c_str()) == 0) {
      const char* argv[] = {path.c_str(), "100000", nullptr};
      ::execv(path.c_str(), const_cast<char* const*>(argv));
    }
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n != 0) {
    stop();
    throw std::runtime_error("cannot start " + path + ": " + std::to_string(err));
  }
  wait_until_listed(pid_);
}

Sleeper::~Sleeper() { stop(); }

int Sleeper::stop() {
  if (end_signal_) return *end_signal_;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return *end_signal_;
}

std::unique_ptr<Sleeper> start_sleeper(const std::string& path) {
  install_sleep_program(path);
  return std::make_unique<Sleeper>(path);
}

std::unique_ptr<Sleeper> start_sleeper_holding(const std::string& path, const std::string& lock) {
  install_sleep_program(path);
  // Closed on exec, so only the sleeper keeps it once this copy is closed.
  // A directory (a staging directory) is locked through a read-only descriptor.
  auto fd = std::filesystem::is_directory(lock)
                ? nkbase::fs::Fd::open(lock, O_RDONLY | O_DIRECTORY)
                : nkbase::fs::Fd::open(lock, O_RDWR | O_CREAT, 0666);
  if (!fd || ::flock(fd->get(), LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error("cannot lock " + lock);
  return std::make_unique<Sleeper>(path, std::nullopt, fd->get());
}

}  // namespace nktest
