#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nkupdate/error.h"
#include "nkupdate/store.h"

namespace nkupdate::platform {

// Absolute paths of the system tools the installer runs.
struct Tools {
  std::string osascript;
  std::string sw_vers;
  std::string codesign;
  std::string open;
  std::string ps;

  // The real tools on macOS; the project's stand-ins, built with it, elsewhere.
  static Tools system();
};

// Writes "NorvakAI助手更新：" + message as one line to standard error, then shows the warning
// alert and returns once it is dismissed. Never fails: both failures are ignored.
void report_error(const std::string& message, const Tools& tools = Tools::system());

// The running system's product version with white space trimmed, e.g. "14.5". Fails with the
// start error, "无法确定系统版本" on a non-zero status, or the UTF-8 decoder's message.
Result<std::string> system_version(const Tools& tools = Tools::system());

// Bytes available to unprivileged users on the volume holding `path`, saturating at the
// largest value. Fails on a path with a NUL byte or with "无法检查可用空间".
Result<std::uint64_t> available(const std::string& path);

// "zav.eziridoviz.update-recovery-" followed by the first 16 lowercase hexadecimal digits of the
// SHA-256 of the updates directory's path, taken byte for byte.
std::string recovery_label(const store::Layout& layout);

// Longest marker or agent property list read; an agent's list takes a few hundred bytes.
inline constexpr std::size_t kAgentLimit = 1 << 20;

// Removes the recovery agent's property list under HOME's "Library/LaunchAgents" only when its
// bytes equal those of the updates directory's "recovery-registered" marker, then deletes the
// marker. Does nothing when the marker cannot be read or HOME is not set; never fails. A marker
// or property list that is not a regular file or holds more than kAgentLimit bytes counts as
// unreadable.
void disarm_recovery(const store::Layout& layout);

}  // namespace nkupdate::platform
