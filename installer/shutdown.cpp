#include "installer/shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <limits>

#include "installer/fixed_values.h"
#include "installer/pause.h"
#include "nkbase/paths.h"
#include "nkbase/process.h"
#include "nkbase/stop.h"
#include "nkbase/text.h"

namespace installer {
namespace {

// Decimal digits after an optional "+", as an unsigned 32-bit number.
std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ListedProcess> parse_process_line(std::string_view line) {
  line = nkbase::text::trim_start_unicode_space(line);
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto id = parse_id(line.substr(0, space));
  if (!id || *id == 0 || *id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
    return std::nullopt;
  return ListedProcess{static_cast<pid_t>(*id),
                       std::string(nkbase::text::trim_start_unicode_space(line.substr(space + 1)))};
}

std::vector<ListedProcess> parse_process_list(std::string_view output) {
  const std::string text = nkbase::text::to_utf8_lossy(output);
  std::vector<ListedProcess> processes;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    if (feed == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(feed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (auto process = parse_process_line(line)) processes.push_back(std::move(*process));
  }
  return processes;
}

void terminate_app_processes(const std::vector<std::string>& targets,
                             const nkupdate::platform::Tools& tools) {
  auto listed = nkbase::process::run(
      tools.ps, {std::begin(fixed::kProcessListArgs), std::end(fixed::kProcessListArgs)},
      nkbase::process::Streams::collect, {fixed::kProcessListLocale});
  if (!listed) return;
  const pid_t self = ::getpid();
  for (const auto& process : parse_process_list(listed->output)) {
    if (process.pid == self) continue;
    for (const auto& target : targets) {
      if (nkbase::paths::is_same_or_ancestor(target, process.path)) {
        (void)::kill(process.pid, SIGKILL);
        break;
      }
    }
  }
}

nkupdate::Result<nkupdate::store::LockHandle> lock_with_shutdown(
    const std::string& lock_path, const std::vector<std::string>& targets,
    UptimeClock::time_point deadline, const Settings& settings) {
  auto attempt = nkupdate::store::lock(lock_path);
  while (!attempt) {
    if (nkbase::stop::requested()) return nkupdate::fail(nkbase::stop::stopped());
    if (UptimeClock::now() >= deadline)
      return nkupdate::fail(nkupdate::Error::wrap(fixed::kCannotCloseApp, attempt.error()));
    terminate_app_processes(targets, settings.tools);
    pause_for(settings.retry_pause);
    attempt = nkupdate::store::lock(lock_path);
  }
  return std::move(*attempt);
}

}  // namespace installer
