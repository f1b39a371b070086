#pragma once

// Putting the verified bundle at the target, and opening it.

#include <string>

#include "installer/settings.h"
#include "nkupdate/error.h"

namespace installer {

// Moves `staged` to the target: one rename when nothing is there, else `replace_bundle`. Then
// removes the legacy bundles (links themselves, never what they point to; failures ignored) and
// flushes the installation directory. Fails with the system's error of the rename (nothing
// changed), the swap's error, or the flush's error (the bundle already in place).
nkupdate::Result<void> place_bundle(const Settings& settings, const std::string& staged,
                                    const std::string& staging_dir);

// Moves the installed target aside to "previous" in `staging_dir`, then `staged` to the target.
// The first move is retried every `retry_pause` until `swap_deadline` on the monotonic clock,
// then fails with "无法替换旧版本，请退出NorvakAI助手后重试" caused by the last rename error, the
// installation untouched; a stop asked for while it retries fails with nkbase::stop::stopped(),
// the installation untouched too. Once the target has moved the swap is finished without
// looking at a stop. When `staged` cannot follow, the old installation is renamed back and the
// error is that rename's.
nkupdate::Result<void> replace_bundle(const Settings& settings, const std::string& staged,
                                      const std::string& staging_dir);

// After a failed placement: true unless the target is there or nothing is at "previous" in
// `staging_dir`, that is, when the replaced installation may live only there and the staging
// directory must be kept. Unsure counts as true: keeping costs disk space, removing may cost the
// installation.
bool replaced_installation_stranded(const Settings& settings, const std::string& staging_dir);

// Opens the installed target with the system's open tool, sharing this process's streams. Fails
// with the system's error when the tool cannot start, or
// "应用已安装，请从「应用程序」打开NorvakAI助手" when it exits other than with status 0.
nkupdate::Result<void> launch_application(const Settings& settings);

}  // namespace installer
