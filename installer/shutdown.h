#pragma once

// Closing the running application: its processes are found through the system's process lister
// and killed, and a busy lock of its updates directory is retried until a deadline.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/settings.h"
#include "installer/uptime_clock.h"
#include "nkupdate/error.h"
#include "nkupdate/platform.h"
#include "nkupdate/store.h"

namespace installer {

// One understood line of the process list.
struct ListedProcess {
  pid_t pid = 0;
  std::string path;

  bool operator==(const ListedProcess&) const = default;
};

// Reads one line of the process list (UTF-8, without its line ending): leading white space
// dropped, the process id up to the first space (decimal digits, an optional "+"), then the
// executable path with leading white space dropped. nullopt for a line to skip: no space, or
// an id that is not a positive process id (0 and ids past the largest pid_t are refused too,
// since kill would read them as "every process" or "my process group").
std::optional<ListedProcess> parse_process_line(std::string_view line);

// Every understood line of the lister's raw output: invalid UTF-8 replaced, lines split at line
// feeds, a carriage return before a line feed dropped.
std::vector<ListedProcess> parse_process_list(std::string_view output);

// Sends SIGKILL to every listed process, other than this one, whose executable path lies at or
// under one of `targets` by whole path components, as written (nothing is resolved). Never
// fails and never waits: a lister that cannot start kills nothing, a failed signal is ignored.
void terminate_app_processes(const std::vector<std::string>& targets,
                             const nkupdate::platform::Tools& tools);

// Takes the lock file `lock_path` with store::lock. While it is refused (for any reason) and
// `deadline` has not come, kills the targets' processes, pauses `settings.retry_pause` and tries
// again; the deadline is read only after a failed try, so there is always one try. Fails with
// "无法关闭正在运行的NorvakAI助手", caused by the last try's error, or with
// nkbase::stop::stopped() when a stop is asked for while it waits.
nkupdate::Result<nkupdate::store::LockHandle> lock_with_shutdown(
    const std::string& lock_path, const std::vector<std::string>& targets,
    UptimeClock::time_point deadline, const Settings& settings);

}  // namespace installer
