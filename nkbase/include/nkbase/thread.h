#pragma once

#include <expected>
#include <functional>
#include <thread>

namespace nkbase {

// Starts `body` on a new thread that works on behalf of the calling thread: the test builds'
// fault seam counts the new thread's system calls as the caller's, and the start itself as one of
// them. Never throws: the errno that kept the thread from starting (EAGAIN when the system has no
// thread to give, ENOMEM) instead. `body` itself must not throw.
std::expected<std::thread, int> start_thread(std::function<void()> body) noexcept;

}  // namespace nkbase
