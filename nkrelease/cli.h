#pragma once

// Subcommand groups of the nkrelease command line; run_command_line adds each group. Every
// command prints its result on standard output; a failing command prints "nkrelease <command>: "
// and the error, which names the file or address it concerns, on standard error and exits with
// status 1.

#include <cstdint>
#include <string>

#include "nkrelease/cli_tools.h"
#include "nkrelease/command.h"
#include "nkrelease/release_dir.h"
#include "nkrelease/stop_signals.h"
#include "nkupdate/error.h"

namespace nkrelease {

// "keygen": a new key pair into two new files of mode 0600; prints the public key text only.
void add_key_commands(Command& app);
// "sign": a manifest JSON file into the signed document served to installers.
void add_sign_commands(Command& app);
// "remove": a release taken out of a release directory's manifest, which is signed again.
void add_remove_commands(Command& app);
// "seal" and "package": the low-level steps that "publish" runs with the installer's checks.
void add_package_commands(Command& app);
// "publish": a bundle into a release directory, checked as installers check it.
void add_publish_commands(Command& app);
// "verify": a release directory or origin, as an installer sees it.
void add_verify_commands(Command& app);
// "serve": the local HTTPS release server for tests and demos.
void add_serve_commands(Command& app);

// Prints "nkrelease <command>: <error>" on standard error and ends the command with status 1.
[[noreturn]] void fail_command(const std::string& command, const nkupdate::Error& error);

// fail_command for a command that writes a release directory under `stop`: when a signal asked
// it to stop, prints "nkrelease <command>: interrupted" instead and ends the process by that
// signal.
[[noreturn]] void fail_writing_command(const std::string& command, const nkupdate::Error& error,
                                       const StopSignals& stop);

// The "--lock-wait" option of a command that writes a release directory, into `seconds`.
void add_lock_wait_option(Command* command, int& seconds);

// The "--expires-in-days" option of a command that signs a manifest, into `days`.
void add_expiry_option(Command* command, int& days);

// Waits up to `seconds` for `dir`, saying once on standard error that it waits.
LockOptions lock_options(const std::string& command, const std::string& dir, int seconds);

// Warns on standard error when users other than its owner may read the secret key file.
void warn_if_key_exposed(const std::string& command, const std::string& secret_key_file);

// `seconds` since the epoch as "YYYY-MM-DD hh:mm:ss UTC".
std::string utc_text(std::int64_t seconds);

}  // namespace nkrelease
