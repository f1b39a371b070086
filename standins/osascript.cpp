// Stands in for /usr/bin/osascript off macOS. Two uses:
//   osascript -e <consent dialog script>        exit 0 = "安装", 1 = "取消"
//   osascript -e <alert script> -- <message>    shows the alert's title and message
// The consent answer comes from NKDESK_STANDIN_CONSENT (install or cancel) when set, else from
// a question on the terminal, else it is cancel. As the real tool does, the script's result
// (the button pressed) goes to standard output, and a cancelled dialog is error -128 on
// standard error with status 1.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "-e") != 0) {
    std::fprintf(stderr, "usage: osascript -e <script> [-- <argument>]\n");
    return 2;
  }
  if (argc == 5 && std::strcmp(argv[3], "--") == 0) return show_alert(argv[4]);
  if (argc == 3 && std::strstr(argv[2], "display dialog") != nullptr) return ask_consent();
  std::fprintf(stderr, "osascript stand-in: unsupported script\n");
  return 2;
}
