#pragma once

// A release directory held by one writer at a time. The lock is an exclusive advisory lock on
// the directory itself, so no lock file joins the tree a host serves; the system drops it when
// its holder ends, however it ends. Whatever a writer prepares lies in a hidden staging
// directory at the top of the release directory, outside the "releases/" and "channels/" trees
// that are uploaded, until it is renamed into place; a holder of the lock knows that any staging
// directory it finds belongs to a writer that was killed, and removes it.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "nkbase/fs.h"
#include "nkupdate/error.h"

namespace nkrelease {

// A writer's private directory inside the release directory, removed with its contents when
// dropped.
class StagingDir {
 public:
  StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingDir& operator=(StagingDir&&) = delete;
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir();

  const std::string& path() const { return path_; }
  std::string join(const std::string& name) const { return path_ + "/" + name; }

  // A new file `name` in it holding `bytes`; its path. Fails with the system's error naming it.
  nkupdate::Result<std::string> write(const std::string& name, std::string_view bytes) const;

 private:
  friend class ReleaseDirWriter;
  explicit StagingDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

struct LockOptions {
  // How long to wait for another writer to finish; zero tries once.
  std::chrono::milliseconds wait{std::chrono::minutes(2)};
  // Create the directory (and its parents) when missing, rather than fail.
  bool create = true;
  // Called once, when another writer holds the directory and the wait begins.
  std::function<void()> on_wait;
};

class ReleaseDirWriter {
 public:
  // Holds `dir` for writing. Fails, naming the directory, with the system's error, with
  // "interrupted" when a stop was asked for while waiting, or after `options.wait` with
  // "another nkrelease command is writing this release directory; try again when it has
  // finished (waited <seconds> s)".
  static nkupdate::Result<ReleaseDirWriter> lock(const std::string& dir,
                                                 const LockOptions& options);

  ReleaseDirWriter(ReleaseDirWriter&&) noexcept = default;
  ReleaseDirWriter& operator=(ReleaseDirWriter&&) = delete;
  // Releases the lock; a directory this writer created is removed again if nothing was placed.
  ~ReleaseDirWriter();

  const std::string& dir() const { return dir_; }

  // Removes what killed writers left: staging directories, and the hidden partial files that
  // earlier versions of this tool wrote beside a package or the manifest. Never leaves the
  // release directory: a link where "channels", "releases" or a version directory belongs is
  // not walked, and a leftover's name on a link removes the link alone. Fails, naming the first
  // path it could not list or remove, with the system's error.
  nkupdate::Result<void> clear_leftovers() const;

  // A new staging directory. Fails with the system's error naming it.
  nkupdate::Result<StagingDir> stage() const;

  // Puts the file `staged` at `target` (a path inside the release directory): mode 0644 for a
  // web server running as another user, flushed, its directory created when missing, renamed
  // over whatever was there, the directory flushed. Fails with the system's error naming the
  // file; `target` is then as it was.
  nkupdate::Result<void> place(const std::string& staged, const std::string& target);

  // Puts `bytes` at `target` through a staging directory of its own and `place`.
  nkupdate::Result<void> place_bytes(std::string_view bytes, const std::string& target);

 private:
  ReleaseDirWriter(std::string dir, nkbase::fs::Fd fd, bool created)
      : dir_(std::move(dir)), fd_(std::move(fd)), created_(created) {}
  std::string dir_;
  nkbase::fs::Fd fd_;
  bool created_ = false;
  bool placed_ = false;
};

}  // namespace nkrelease
