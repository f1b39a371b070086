#include "kit/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace nktest {
namespace {

int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

int run_in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return decode(status);
}

pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env, const ProgramOutput& output) {
  std::vector<std::string> strings = extra_env;
  for (char** entry = environ; *entry != nullptr; ++entry) strings.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const int flags = O_WRONLY | O_CREAT | (output.append ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.out.c_str(), flags, 0600);
  if (output.err.empty())
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, output.err.c_str(), flags, 0600);
  // Every signal at its default in the program: a test binary started in the background by a
  // script has SIGINT ignored, which the program would otherwise inherit.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

int reap(pid_t pid, int options) {
  int status = 0;
  pid_t done = -1;
  do done = ::waitpid(pid, &status, options);
  while (done < 0 && errno == EINTR);
  if (done < 0) throw std::runtime_error("waitpid failed");
  return done == 0 ? -1 : decode(status);
}

SpawnedProcess::SpawnedProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& extra_env, const std::string& output)
    : SpawnedProcess(program, args, extra_env,
                     ProgramOutput{.out = output, .err = {}, .append = true}) {}

SpawnedProcess::SpawnedProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& extra_env,
                               const ProgramOutput& output)
    : pid_(spawn_program(program, args, extra_env, output)) {}

SpawnedProcess::~SpawnedProcess() {
  if (status_ >= 0) return;
  ::kill(pid_, SIGKILL);
  try {
    (void)reap(pid_, 0);
  } catch (const std::runtime_error&) {
    // Nothing is left to wait for.
  }
}

bool SpawnedProcess::finished() {
  if (status_ < 0) status_ = reap(pid_, WNOHANG);
  return status_ >= 0;
}

void SpawnedProcess::kill() { send(SIGKILL); }

void SpawnedProcess::send(int signal) {
  if (status_ < 0) ::kill(pid_, signal);
}

int SpawnedProcess::wait() {
  if (status_ < 0) status_ = reap(pid_, 0);
  return status_;
}

}  // namespace nktest
