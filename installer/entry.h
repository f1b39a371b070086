#pragma once

#include "installer/settings.h"

namespace installer {

// The whole program as `main` runs it: the plan, then for a failed run the alert with
// "首次安装未完成：" and the error's full text (and its line on standard error). Returns the
// exit status: 0 installed or cancelled, 1 failed. An exception escaping the plan is a failed
// run too, reported after everything the plan held has been released; nothing escapes here.
// SIGINT, SIGTERM and SIGHUP ask the run to stop while this runs (StopSignals); an interrupted
// run shows no alert, writes "NorvakAI助手更新：首次安装未完成：安装已中断" as its one line on
// standard error and returns 128 + the signal. A stop while the alert shows ends the alert and
// gives that status too.
// While another installer of this user holds the instance lock, nothing of that happens: the
// other one's window or dialog is brought to the front and the status is 0. The progress window
// (Settings::progress_window) follows the run from consent on.
int run_and_report(const Settings& settings);

}  // namespace installer
