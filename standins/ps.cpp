// Stands in for /bin/ps off macOS: `ps -axo pid=,comm=` lists every process as
// "<pid> <executable path>" lines, read from /proc.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-axo") != 0 || std::strcmp(argv[2], "pid=,comm=") != 0) {
    std::fprintf(stderr, "usage: ps -axo pid=,comm=\n");
    return 2;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char target[4096];
    ssize_t n = ::readlink((entry.path() / "exe").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    std::printf("%5s %s\n", name.c_str(), target);
  }
  return 0;
}
