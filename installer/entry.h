#pragma once

#include "installer/settings.h"

namespace installer {

// The whole program as `main` runs it: the plan, then for a failed run the alert with
// "首次安装未完成：" and the error's full text (and its line on standard error). Returns the
// exit status: 0 installed or cancelled, 1 failed. An exception escaping the plan is a failed
// run too, reported after everything the plan held has been released; nothing escapes here.
// While another installer of this user holds the instance lock, nothing of that happens: the
// other one's window or dialog is brought to the front and the status is 0. The progress window
// (Settings::progress_window) follows the run from consent on.
int run_and_report(const Settings& settings);

}  // namespace installer
