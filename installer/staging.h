#pragma once

#include <functional>
#include <string>

#include "nkbase/fs.h"
#include "nkupdate/error.h"

namespace installer {

// The run's private directory inside the installation directory, mode exactly 0700 whatever the
// umask, locked (flock on the directory) for as long as the directory lives in this process, so
// that a staging directory whose lock can be taken belongs to no live run. Dropping it removes it
// with everything in it, in a second pass when the first fails, and then lets go of the lock; a
// failed removal is ignored. A kept directory stays locked until the process ends.
class StagingDirectory {
 public:
  // Creates ".nkdesk-install-" + 6 random letters and digits in `parent`, drawing a new name
  // while the name is taken or another run's cleanup takes the new directory away. The system's
  // error otherwise, with nothing left behind.
  static nkupdate::Result<StagingDirectory> create(const std::string& parent);

  StagingDirectory(StagingDirectory&& other) noexcept
      : path_(std::move(other.path_)), lock_(std::move(other.lock_)), keep_(other.keep_) {
    other.path_.clear();
  }
  StagingDirectory& operator=(StagingDirectory&&) = delete;
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  ~StagingDirectory();

  const std::string& path() const { return path_; }
  // Leaves the directory on disk when dropped, locked until the process ends, or, with false,
  // removes it again.
  void keep(bool keep = true) noexcept { keep_ = keep; }
  std::string join(const std::string& name) const { return path_ + "/" + name; }

 private:
  explicit StagingDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
  nkbase::fs::Fd lock_;
  bool keep_ = false;
};

// Removes every staging directory in `parent` but `own` whose lock can be taken, the leftovers of
// dead runs, except those for which `spare` says true (given the leftover's path, asked while its
// lock is held). Each is removed while its lock is held and only when the locked directory is
// still the one at its name; something else of such a name (a link, a file) is left alone, and
// no link is followed. Failures are ignored: a leftover costs disk space only.
void remove_abandoned_staging(const std::string& parent, const std::string& own,
                              const std::function<bool(const std::string&)>& spare);

}  // namespace installer
