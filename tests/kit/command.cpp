#include "kit/command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "kit/child_process.h"
#include "kit/file_facts.h"

namespace nktest {
namespace {

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& out_path, const std::string& err_path) {
  return spawn_program(program, args, {}, {.out = out_path, .err = err_path, .append = false});
}

}  // namespace

CommandResult run_command(const std::string& program, const std::vector<std::string>& args) {
  TempDir dir;
  const pid_t pid = spawn(program, args, dir.join("out"), dir.join("err"));
  CommandResult result;
  result.status = reap(pid, 0);
  result.out = content_of(dir.join("out")).value_or("");
  result.err = content_of(dir.join("err")).value_or("");
  return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args)
    : pid_(spawn(program, args, dir_.join("out"), dir_.join("err"))) {}

BackgroundProcess::~BackgroundProcess() {
  if (status_ >= 0) return;
  ::kill(pid_, SIGTERM);
  wait();
}

std::string BackgroundProcess::first_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = out();
    if (auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
    if (status_ < 0) status_ = reap(pid_, WNOHANG);
    if (status_ >= 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

bool BackgroundProcess::running() {
  if (status_ < 0) status_ = reap(pid_, WNOHANG);
  return status_ < 0;
}

int BackgroundProcess::wait(std::chrono::milliseconds limit) {
  if (status_ >= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while ((status_ = reap(pid_, WNOHANG)) < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (status_ < 0) {
    ::kill(pid_, SIGKILL);
    status_ = reap(pid_, 0);
  }
  return status_;
}

std::string BackgroundProcess::out() const { return content_of(dir_.join("out")).value_or(""); }
std::string BackgroundProcess::err() const { return content_of(dir_.join("err")).value_or(""); }

}  // namespace nktest
