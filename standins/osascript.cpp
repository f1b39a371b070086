// Stands in for /usr/bin/osascript off macOS. Four uses:
//   osascript -e <consent dialog script>        exit 0 = "安装", 1 = "取消"
//   osascript -e <alert script> -- <message>    shows the alert's title and message
//   osascript -l JavaScript -e <progress window script>
//   osascript -l JavaScript -e <bring-to-front script> <process id>
// The consent answer comes from NKDESK_STANDIN_CONSENT (install or cancel) when set, else from
// a question on the terminal, else it is cancel. As the real tool does, the script's result
// (the button pressed) goes to standard output, and a cancelled dialog is error -128 on
// standard error with status 1.
// The progress window plays the window: each line it reads is appended to the file named by
// NKDESK_STANDIN_PROGRESS_LOG (when set), and when NKDESK_STANDIN_PROGRESS_CANCEL names a phase
// (download, verify, unpack, install, or flush and check) it answers "取消" at the first line of
// that phase whose button is enabled; it ends when its input does. Bringing a process to the
// front appends its id to the file named by NKDESK_STANDIN_FRONT_LOG (when set).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "nkbase/json.h"

namespace {

int open_terminal() { return ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); }

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

int show_alert(const std::string& message) {
  std::string text = "[alert] NorvakAI助手更新未完成\n" + message + "\n";
  int tty = open_terminal();
  write_text(tty >= 0 ? tty : STDERR_FILENO, text);
  if (tty >= 0) ::close(tty);
  write_text(STDOUT_FILENO, "button returned:OK\n");
  return 0;
}

bool consent_given() {
  if (const char* answer = std::getenv("NKDESK_STANDIN_CONSENT"))
    return std::strcmp(answer, "install") == 0;
  int tty = open_terminal();
  if (tty < 0) return false;
  write_text(tty, "安装 NorvakAI助手\n从官方网站下载并安装NorvakAI助手？ [安装/取消] ");
  std::string reply;
  char c;
  while (::read(tty, &c, 1) == 1 && c != '\n') reply.push_back(c);
  ::close(tty);
  return reply == "安装" || reply == "install";
}

int ask_consent() {
  if (consent_given()) {
    write_text(STDOUT_FILENO, "button returned:安装\n");
    return 0;
  }
  write_text(STDERR_FILENO, "execution error: User canceled. (-128)\n");
  return 1;
}

void append_to(const char* variable, std::string_view text) {
  const char* path = std::getenv(variable);
  if (path == nullptr) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_text(fd, text);
  ::close(fd);
}

// The line's phase and whether its 取消 is enabled, as the window reads them.
bool cancels_at(const std::string& line, const char* phase) {
  auto update = nkbase::json::parse(line);
  if (!update || !update->is_object()) return false;
  auto name = update->find("phase");
  auto cancel = update->find("cancel");
  return name != update->end() && name->is_string() && *name == phase && cancel != update->end() &&
         cancel->is_boolean() && cancel->get<bool>();
}

int play_window() {
  const char* cancel_phase = std::getenv("NKDESK_STANDIN_PROGRESS_CANCEL");
  bool answered = false;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      append_to("NKDESK_STANDIN_PROGRESS_LOG", line + "\n");
      if (cancel_phase != nullptr && !answered && cancels_at(line, cancel_phase)) {
        answered = true;
        write_text(STDOUT_FILENO, "取消\n");
      }
    }
  }
}

int bring_to_front(const char* pid) {
  append_to("NKDESK_STANDIN_FRONT_LOG", std::string(pid) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "-l") == 0 && std::strcmp(argv[2], "JavaScript") == 0 &&
      std::strcmp(argv[3], "-e") == 0) {
    if (argc == 5 && std::strstr(argv[4], "NSProgressIndicator") != nullptr) return play_window();
    if (argc == 6 && std::strstr(argv[4], "runningApplicationWithProcessIdentifier") != nullptr)
      return bring_to_front(argv[5]);
    std::fprintf(stderr, "osascript stand-in: unsupported script\n");
    return 2;
  }
  if (argc < 3 || std::strcmp(argv[1], "-e") != 0) {
    std::fprintf(stderr, "usage: osascript [-l JavaScript] -e <script> [-- <argument>]\n");
    return 2;
  }
  if (argc == 5 && std::strcmp(argv[3], "--") == 0) return show_alert(argv[4]);
  if (argc == 3 && std::strstr(argv[2], "display dialog") != nullptr) return ask_consent();
  std::fprintf(stderr, "osascript stand-in: unsupported script\n");
  return 2;
}
