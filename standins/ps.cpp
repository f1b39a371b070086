// Stands in for /bin/ps off macOS: `ps -axo pid=,comm=` lists processes as "<pid> <path>" lines,
// the id right-aligned, the path being the one the executable was started by.
//
// That path is the AT_EXECFN entry of /proc/<pid>/auxv: the address, in the process's own
// memory, of the file name its execve was given, read through /proc/<pid>/mem. Unlike
// /proc/<pid>/exe it is neither resolved through symbolic links nor moved along when the file or
// a directory above it is renamed later, and unlike argv[0] it is not up to the caller. A
// relative name is joined to the process's current directory, which is its directory at exec
// time unless it has moved since. Processes whose memory may not be read (kernel threads, other
// users' processes, zombies) are left out. auxv is read in this program's own word size. As the
// real tool does, control bytes are shown as "^J" and the like, so every process stays on one
// line.

#include <elf.h>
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

std::optional<unsigned long> execfn_address(const std::string& proc) {
  auto auxv = nkbase::fs::read_whole_file(proc + "/auxv");
  if (!auxv) return std::nullopt;
  constexpr std::size_t kEntry = 2 * sizeof(unsigned long);
  for (std::size_t at = 0; at + kEntry <= auxv->size(); at += kEntry) {
    unsigned long entry[2];
    std::memcpy(entry, auxv->data() + at, kEntry);
    if (entry[0] == AT_NULL) break;
    if (entry[0] == AT_EXECFN) return entry[1];
  }
  return std::nullopt;
}

std::optional<std::string> exec_path(const std::string& proc) {
  const auto address = execfn_address(proc);
  if (!address) return std::nullopt;
  auto mem = Fd::open(proc + "/mem", O_RDONLY);
  if (!mem) return std::nullopt;
  // The name sits at the top of the stack, so the read may stop short at the mapping's end.
  char name[PATH_MAX];
  const ssize_t n = nkbase::fs::retry_eintr(
      [&] { return ::pread(mem->get(), name, sizeof name, static_cast<off_t>(*address)); });
  if (n <= 0) return std::nullopt;
  const std::size_t length = ::strnlen(name, static_cast<std::size_t>(n));
  if (length == 0 || length == static_cast<std::size_t>(n)) return std::nullopt;
  std::string path(name, length);
  if (path.front() == '/') return path;
  std::error_code ec;
  const auto cwd = std::filesystem::read_symlink(proc + "/cwd", ec);
  if (ec) return std::nullopt;
  return cwd.string() + "/" + path;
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
    if (auto path = exec_path(entry.path().string()))
      std::printf("%5s %s\n", name.c_str(), visible(*path).c_str());
  }
  return 0;
}
