#pragma once

#include <optional>

#include "nkbase/error.h"
#include "nkbase/fs.h"
#include "nkbase/thread.h"

namespace nkbase::fs {

// full_sync of an open file as a BackgroundTask, so that the caller can read the file's bytes,
// from memory, while the device writes them. The descriptor must stay open until wait() has
// returned; dropping this waits too.
class BackgroundSync {
 public:
  explicit BackgroundSync(int fd) : task_([this, fd] { result_.emplace(full_sync(fd)); }) {}

  // The flush's outcome, once it has ended. Once only.
  Result<void> wait();

 private:
  // Before the task, which may run at once: empty when the task threw (no memory for an error).
  std::optional<Result<void>> result_;
  BackgroundTask task_;
};

}  // namespace nkbase::fs
