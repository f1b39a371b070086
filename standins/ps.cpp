// Stands in for /bin/ps off macOS: `ps -axo pid=,comm=` lists every process as
// "<pid> <command>" lines, read from /proc. Like the real tool, the command is the process's
// argv[0] as it was started (so it keeps naming a bundle that was renamed since), control bytes
// are made visible so that every process stays on one line, and a process whose arguments
// cannot be read shows as "(name)". Where there is no /proc, the system's own ps answers.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace {

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The way the real lister shows control bytes: "^J" for a newline, "^?" for DEL.
std::string visible(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      shown.push_back('^');
      shown.push_back(c == 0x7f ? '?' : static_cast<char>(c + '@'));
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  return shown;
}

std::string command_of(const std::filesystem::path& process) {
  std::string arguments = read_whole(process / "cmdline");
  std::string first = arguments.substr(0, arguments.find('\0'));
  if (!first.empty()) return first;
  std::string name = read_whole(process / "comm");
  if (name.ends_with('\n')) name.pop_back();
  // Empty: the process ended while it was being read.
  return name.empty() ? name : "(" + name + ")";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-axo") != 0 || std::strcmp(argv[2], "pid=,comm=") != 0) {
    std::fprintf(stderr, "usage: ps -axo pid=,comm=\n");
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::exists("/proc/self", ec)) {
    ::execv("/bin/ps", argv);
    std::perror("/bin/ps");
    return 1;
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = command_of(entry.path());
    if (!command.empty()) std::printf("%5s %s\n", name.c_str(), visible(command).c_str());
  }
  return 0;
}
