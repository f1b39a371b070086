#include <ctime>
#include <iostream>

#include "nkrelease/cli.h"

namespace nkrelease {

void fail_command(const std::string& command, const nkupdate::Error& error) {
  std::cerr << "nkrelease " << command << ": " << error.full_text() << std::endl;
  // CLI11 prints nothing for a RuntimeError; the line above is the whole report.
  throw CLI::RuntimeError(1);
}

std::string utc_text(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[32] = "";
  if (::gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
    return std::to_string(seconds) + " s after 1970";
  return text;
}

}  // namespace nkrelease
