#include "nkupdate/platform.h"

#include <unistd.h>

#include "nkbase/fs.h"
#include "nkbase/process.h"
#include "nkbase/text.h"

namespace nkupdate::platform {
namespace {

constexpr std::string_view kStandardErrorPrefix = "NorvakAI助手更新：";

// The message reaches the script as an argument, never spliced into its text.
constexpr const char* kAlertScript =
    "on run argv\n"
    "display alert \"NorvakAI助手更新未完成\" message (item 1 of argv) as warning\n"
    "end run";

}  // namespace

void report_error(const std::string& message, const Tools& tools) {
  std::string line;
  line.reserve(kStandardErrorPrefix.size() + message.size() + 1);
  line.append(kStandardErrorPrefix).append(message).push_back('\n');
  (void)nkbase::fs::write_all(STDERR_FILENO, std::as_bytes(std::span(line.data(), line.size())));
  // The alert prints the button pressed; a failed run's only output is the line above.
  (void)nkbase::process::run(tools.osascript, {"-e", kAlertScript, "--", message},
                             nkbase::process::Streams::discard_output);
}

Result<std::string> system_version(const Tools& tools) {
  auto exit = NK_TRY(
      nkbase::process::run(tools.sw_vers, {"-productVersion"}, nkbase::process::Streams::collect));
  if (!exit.success) return fail("无法确定系统版本");
  NK_TRY(nkbase::text::check_utf8(exit.output));
  return std::string(nkbase::text::trim_unicode_space(exit.output));
}

}  // namespace nkupdate::platform
