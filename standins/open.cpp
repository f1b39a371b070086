// Stands in for /usr/bin/open off macOS: `open <bundle>` starts the bundle's main executable,
// Contents/MacOS/norvak-desk, and returns without waiting for it, as the real tool does. The
// application runs in a session of its own with input from /dev/null; its output goes to this
// tool's standard output and error. Exit 0 when it started, 1 when it could not be started.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: open <bundle>\n");
    return 2;
  }
  std::string executable = std::string(argv[1]) + "/Contents/MacOS/norvak-desk";
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "open: %s: no application executable\n", argv[1]);
    return 1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0 || posix_spawnattr_init(&attributes) != 0)
    return 1;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Its own session: the application outlives this tool and a signal to the caller's terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* child_argv[] = {executable.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, child_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "open: %s: %s\n", executable.c_str(), std::strerror(rc));
    return 1;
  }
  return 0;
}
