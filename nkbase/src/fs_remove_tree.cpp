#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {
namespace {

using fault_point::checked;

// Directories held open at once below the root, whatever the depth. A deeper level is let go
// and opened again by name from the nearest one still held when the removal climbs back to it.
constexpr std::size_t kHeldLevels = 16;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in the open directory `dir`, without "." and "..".
Result<std::vector<std::string>> names_in_open(int dir) {
  auto copy = NK_TRY(Fd::duplicate(dir));
  if (int err = fault_point::injected(); err != 0) return fail(Error::from_errno(err));
  std::unique_ptr<DIR, DirClose> listing(::fdopendir(copy.get()));
  if (!listing) return fail(last_error());
  copy.release();  // the listing owns it now
  std::vector<std::string> names;
  for (;;) {
    if (int err = fault_point::injected(); err != 0) return fail(Error::from_errno(err));
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(last_error());
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Result<Identity> identity_of(int fd) {
  struct stat st {};
  if (checked([&] { return ::fstat(fd, &st); }) != 0) return fail(last_error());
  return Identity{st.st_dev, st.st_ino};
}

// One directory on the path from the root down to the one being emptied.
struct Level {
  std::string name;  // in its parent
  Identity identity;
  Fd fd;                                    // closed while the level is let go
  std::vector<std::string> subdirectories;  // still to be emptied and removed
};

// Empties the tree below an open root, carrying on past failures (the first is kept). Works by
// name relative to held descriptors, so no link is ever followed; a level opened again must be
// the directory it was, else the removal stops rather than follow a directory moved elsewhere.
class TreeRemoval {
 public:
  TreeRemoval(const std::string& root, std::optional<Error>& first) : root_(root), first_(first) {}

  void run(Fd root_fd) {
    auto identity = identity_of(root_fd.get());
    if (!identity) return keep(std::move(identity).error());
    levels_.push_back(Level{root_, *identity, std::move(root_fd), {}});
    empty_files_of(levels_.back());
    while (levels_.size() > 1 || !levels_.back().subdirectories.empty()) {
      if (levels_.back().subdirectories.empty()) {
        if (!climb()) return;
      } else {
        descend();
      }
    }
  }

 private:
  void keep(Error error) {
    if (!first_) first_ = std::move(error);
  }

  // Removes what is not a directory in `level` and notes its subdirectories.
  void empty_files_of(Level& level) {
    auto names = names_in_open(level.fd.get());
    if (!names) return keep(std::move(names).error());
    for (auto& name : *names) {
      struct stat st {};
      if (checked([&] {
            return ::fstatat(level.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
          }) != 0) {
        if (errno != ENOENT) keep(last_error());
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        level.subdirectories.push_back(std::move(name));
      } else if (checked([&] { return ::unlinkat(level.fd.get(), name.c_str(), 0); }) != 0 &&
                 errno != ENOENT) {
        keep(last_error());
      }
    }
  }

  void remove_directory(int parent, const std::string& name) {
    if (checked([&] { return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR); }) != 0 &&
        errno != ENOENT)
      keep(last_error());
  }

  void descend() {
    Level& parent = levels_.back();
    std::string name = std::move(parent.subdirectories.back());
    parent.subdirectories.pop_back();
    auto inner = Fd::open_at(parent.fd.get(), name, kDirectoryFlags);
    auto identity = inner ? identity_of(inner->get()) : Result<Identity>(fail(inner.error()));
    if (!identity) {
      keep(std::move(identity).error());
      return remove_directory(parent.fd.get(), name);
    }
    levels_.push_back(Level{std::move(name), *identity, std::move(*inner), {}});
    let_go_of_deep_levels();
    empty_files_of(levels_.back());
  }

  // The emptied top level is removed from its parent. False when the parent could not be
  // opened again as itself, which ends the removal.
  bool climb() {
    const std::string name = std::move(levels_.back().name);
    levels_.pop_back();
    if (!levels_.back().fd) {
      if (auto reopened = reopen_top(); !reopened) {
        keep(std::move(reopened).error());
        return false;
      }
      let_go_of_deep_levels();
    }
    remove_directory(levels_.back().fd.get(), name);
    return true;
  }

  // Opens the let-go levels up to the top again from the nearest held one, by name.
  Result<void> reopen_top() {
    std::size_t held = levels_.size() - 1;
    while (!levels_[held].fd) --held;  // the root is always held
    for (std::size_t i = held + 1; i < levels_.size(); ++i) {
      auto fd = NK_TRY(Fd::open_at(levels_[i - 1].fd.get(), levels_[i].name, kDirectoryFlags));
      if (NK_TRY(identity_of(fd.get())) != levels_[i].identity)
        return fail("moved while being removed");
      levels_[i].fd = std::move(fd);
      // Walking down holds no more than the window either.
      if (i - 1 != 0 && i - 1 + kHeldLevels < levels_.size()) levels_[i - 1].fd.reset();
    }
    return {};
  }

  // Keeps the root and the kHeldLevels deepest levels open; the held ones always run from the
  // top down without a gap, so the first let-go level ends the walk.
  void let_go_of_deep_levels() {
    for (std::size_t i = levels_.size() - std::min(levels_.size(), kHeldLevels); i-- > 1;) {
      if (!levels_[i].fd) break;
      levels_[i].fd.reset();
    }
  }

  const std::string& root_;
  std::optional<Error>& first_;
  std::vector<Level> levels_;
};

std::optional<struct stat> status_no_follow(const std::string& path) {
  struct stat st {};
  if (checked([&] { return ::lstat(path.c_str(), &st); }) != 0) return std::nullopt;
  return st;
}

}  // namespace

Result<std::vector<std::string>> names_in(const std::string& path) {
  auto dir = NK_TRY(Fd::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
  return names_in_open(dir.get());
}

Result<std::vector<std::string>> names_in_no_follow(const std::string& path) {
  auto dir = NK_TRY(Fd::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
  return names_in_open(dir.get());
}

// Hand-written rather than std::filesystem::remove_all, which stops at the first failure, holds
// a descriptor per level and whose calls the fault seam cannot see.
Result<void> remove_tree(const std::string& path) {
  auto st = status_no_follow(path);
  if (!st) {
    if (errno == ENOENT) return {};
    return fail(last_error());
  }
  if (!S_ISDIR(st->st_mode)) {
    auto removed = remove_file(path);
    if (!removed && is_errno(removed.error(), ENOENT)) return {};
    return removed;
  }
  std::optional<Error> first;
  auto dir = Fd::open(path, kDirectoryFlags);
  if (dir)
    TreeRemoval(path, first).run(std::move(*dir));
  else
    first = std::move(dir).error();
  if (checked([&] { return ::rmdir(path.c_str()); }) != 0 && errno != ENOENT && !first)
    first = last_error();
  if (first) return fail(std::move(*first));
  return {};
}

}  // namespace nkbase::fs
