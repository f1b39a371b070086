/*
 * Holds what several commands share: ending with a failure, declaring the lock and expiry options,
 * warning about key files and printing times. Messages go to standard error, which leaves standard
 * output to a command's results. Both failure helpers leave by throwing CommandFailed, so callers
 * rely on them not returning and read a result straight after the check.
 */
#include <cstdio>
#include <ctime>
#include <iostream>

#include "nkrelease/cli.h"
#include "nkrelease/keys.h"

namespace nkrelease {

void fail_command(const std::string& command, const nkupdate::Error& error) {
  std::cerr << "nkrelease " << command << ": " << error.full_text() << std::endl;
  // The line above is the whole report: the command line prints nothing more for it.
  throw CommandFailed{};
}

void fail_writing_command(const std::string& command, const nkupdate::Error& error,
                          const StopSignals& stop) {
  // Without a stop request this call throws, so the lines below run only for an interrupted
  // command, whose own error text is dropped.
  if (!stop_requested()) fail_command(command, error);
  std::cerr << "nkrelease " << command << ": interrupted" << std::endl;
  stop.end_if_asked();
  throw CommandFailed{};
}

void add_lock_wait_option(Command* command, int& seconds) {
  command
      ->add_option("--lock-wait", seconds,
                   "Seconds to wait while another nkrelease command writes the release directory")
      ->check_range(0, 86'400)
      ->capture_default_str();
}

void add_expiry_option(Command* command, int& days) {
  command->add_option("--expires-in-days", days, "Days until the signed manifest expires")
      ->check_range(1, 3650)
      ->capture_default_str();
}

LockOptions lock_options(const std::string& command, const std::string& dir, int seconds) {
  LockOptions options;
  options.wait = std::chrono::seconds(seconds);
  // Copies command and dir, since the callback runs after this function has returned.
  options.on_wait = [command, dir] {
    std::cerr << "nkrelease " << command
              << ": waiting for another nkrelease command that is writing " << dir << std::endl;
  };
  return options;
}

void warn_if_key_exposed(const std::string& command, const std::string& secret_key_file) {
  const auto mode = readable_by_others(secret_key_file);
  if (!mode) return;
  char octal[8];
  // Pads to four digits, so that mode 0644 prints as 0644, not 644.
  std::snprintf(octal, sizeof octal, "%04o", *mode);
  std::cerr << "nkrelease " << command << ": warning: " << secret_key_file
            << " can be read by other users (mode " << octal << "); chmod 600 it" << std::endl;
}

std::string utc_text(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[32] = "";
  // 0 gives "1970-01-01 00:00:00 UTC"; a time that gmtime_r cannot represent falls back to the
  // plain number of seconds.
  if (::gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
    return std::to_string(seconds) + " s after 1970";
  return text;
}

}  // namespace nkrelease
