// Stands in for /bin/ps off macOS: `ps -axo pid=,comm=` lists processes as "<pid> <command>"
// lines, the id right-aligned, the command being the process's argv[0] exactly as it was given
// (the first string of /proc/<pid>/cmdline): the real tool prints the kernel's saved copy of the
// arguments, so a process started through a symbolic link, by a relative or bare name or with an
// argv[0] of the caller's choosing shows that text, not the executable's resolved path. Processes
// with no arguments to read (kernel threads, zombies) are left out. As the real tool does,
// control bytes are shown as "^J" and the like, so every process stays on one line.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "nkbase/fs.h"

namespace {

using nkbase::fs::Fd;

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

// argv[0], read no further than PATH_MAX bytes: the rest of the arguments may be megabytes.
std::optional<std::string> first_argument(const std::string& proc) {
  auto cmdline = Fd::open(proc + "/cmdline", O_RDONLY);
  if (!cmdline) return std::nullopt;
  char text[PATH_MAX];
  const ssize_t n =
      nkbase::fs::retry_eintr([&] { return ::pread(cmdline->get(), text, sizeof text, 0); });
  if (n <= 0) return std::nullopt;
  const std::size_t length = ::strnlen(text, static_cast<std::size_t>(n));
  if (length == 0) return std::nullopt;
  return std::string(text, length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-axo") != 0 || std::strcmp(argv[2], "pid=,comm=") != 0) {
    std::fprintf(stderr, "usage: ps -axo pid=,comm=\n");
    return 2;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto command = first_argument(entry.path().string()))
      std::printf("%5s %s\n", name.c_str(), visible(*command).c_str());
  }
  return 0;
}
