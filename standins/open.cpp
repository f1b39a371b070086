// Stands in for /usr/bin/open off macOS: `open <bundle>` succeeds when the bundle's main
// executable is an executable regular file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: open <bundle>\n");
    return 2;
  }
  std::string executable = std::string(argv[1]) + "/Contents/MacOS/norvak-desk";
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(executable.c_str(), X_OK) != 0)
    return 1;
  return 0;
}
