#pragma once

#include <functional>

namespace nktest {

// Runs `body` in a forked child process and waits for it. Returns the child's exit code, or
// 128 + the signal number when a signal ended it.
int run_in_child(const std::function<int()>& body);

}  // namespace nktest
