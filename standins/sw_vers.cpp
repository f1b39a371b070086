// Stands in for /usr/bin/sw_vers off macOS: `sw_vers -productVersion` prints
// NKDESK_STANDIN_OS_VERSION, or 14.5 when it is not set.

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "-productVersion") != 0) {
    std::fprintf(stderr, "usage: sw_vers -productVersion\n");
    return 2;
  }
  const char* version = std::getenv("NKDESK_STANDIN_OS_VERSION");
  std::printf("%s\n", version != nullptr ? version : "14.5");
  return 0;
}
