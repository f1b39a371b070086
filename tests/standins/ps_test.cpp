// The process lister the installer closes the application with: the stand-in off macOS, the
// real /bin/ps on macOS (no stand-in is built there). Both name each process by its argv[0] as
// it was given, relative or bare names included, one process per line.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "kit/fake_tools.h"
#include "kit/sleeper.h"
#include "kit/temp_dir.h"
#include "nkbase/process.h"

extern char** environ;

namespace ps_test {
namespace {

// A long sleep started through `path` with `argv0` (by default `path`) as its argv[0]; killed
// when dropped.
class Sleeper {
 public:
  explicit Sleeper(const std::string& path, const std::string& argv0 = {}) {
    if (::symlink("/bin/sleep", path.c_str()) != 0) std::perror("symlink");
    const std::string& name = argv0.empty() ? path : argv0;
    char* argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>("60"), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    if (pid_ > 0) nktest::wait_until_listed(pid_);
  }
  ~Sleeper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Every line of the listing as process id → command, read the way the installer reads it.
std::multimap<long, std::string> listing() {
  std::multimap<long, std::string> processes;
  auto exit = nkbase::process::run(nktest::standin_tools().ps, {"-axo", "pid=,comm="},
                                   nkbase::process::Streams::collect);
  if (!exit) return processes;
  std::size_t start = 0;
  while (start < exit->output.size()) {
    std::size_t end = exit->output.find('\n', start);
    if (end == std::string::npos) end = exit->output.size();
    std::string line = exit->output.substr(start, end - start);
    start = end + 1;
    line.erase(0, line.find_first_not_of(" \t"));
    auto space = line.find(' ');
    if (space == std::string::npos || space == 0) continue;
    std::string id = line.substr(0, space);
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = line.substr(space + 1);
    command.erase(0, command.find_first_not_of(" \t"));
    processes.emplace(std::stol(id), command);
  }
  return processes;
}

std::string command_of(pid_t pid) {
  auto processes = listing();
  auto found = processes.find(pid);
  return found == processes.end() ? "<not listed>" : found->second;
}

struct StartCase {
  const char* name;
  // The program's place below a temporary directory.
  const char* file;
  // The argv[0] it is given; null: its full path.
  const char* argv0;
};

void PrintTo(const StartCase& start, std::ostream* os) { *os << start.name; }

class ProcessListerStart : public ::testing::TestWithParam<StartCase> {};

// What `bash -c 'exec -a rel/name sleep 60'` and the like show: argv[0], never the resolved
// file.
TEST_P(ProcessListerStart, ShowsArgvZeroAsGiven) {
  nktest::TempDir dir;
  const std::string file = dir.join(GetParam().file);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  const std::string argv0 = GetParam().argv0 != nullptr ? GetParam().argv0 : file;
  Sleeper sleeper(file, argv0);
  ASSERT_GT(sleeper.pid(), 0);
  EXPECT_EQ(command_of(sleeper.pid()), argv0);
}

INSTANTIATE_TEST_SUITE_P(ProcessLister, ProcessListerStart,
                         ::testing::Values(StartCase{"FullPathInABundle",
                                                     "Norvak Desk.app/Contents/MacOS/norvak-desk",
                                                     nullptr},
                                           StartCase{"RelativeArgvZero", "bin/sleep", "rel/name"},
                                           StartCase{"BareName", "bin/sleep", "norvak-desk"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessLister, KeepsTheStartPathAfterTheBundleIsRenamed) {
  nktest::TempDir dir;
  std::filesystem::create_directories(dir.join("old.app/Contents/MacOS"));
  const std::string started = dir.join("old.app/Contents/MacOS/norvak-desk");
  Sleeper sleeper(started);
  ASSERT_GT(sleeper.pid(), 0);
  std::filesystem::rename(dir.join("old.app"), dir.join("new.app"));
  EXPECT_EQ(command_of(sleeper.pid()), started);
}

TEST(ProcessLister, ANewlineInThePathCannotForgeAnotherLine) {
  nktest::TempDir dir;
  std::filesystem::create_directories(dir.join("x\n1 "));
  Sleeper sleeper(dir.join("x\n1 /forged"));
  ASSERT_GT(sleeper.pid(), 0);
  auto processes = listing();
  auto own = processes.find(sleeper.pid());
  ASSERT_NE(own, processes.end());
  EXPECT_EQ(own->second.rfind(dir.join("x"), 0), 0u) << own->second;
  EXPECT_EQ(own->second.find('\n'), std::string::npos);
  for (auto [it, end] = processes.equal_range(1); it != end; ++it) EXPECT_NE(it->second, "/forged");
}

}  // namespace
}  // namespace ps_test
