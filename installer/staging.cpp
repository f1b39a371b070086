#include "installer/staging.h"

#include <cerrno>

#include "nkbase/fs.h"
#include "nkbase/text.h"

namespace installer {
namespace {

constexpr std::string_view kPrefix = ".nkdesk-install-";
// Collisions among 62^6 names mean something else is wrong; stop drawing then.
constexpr int kMaxDraws = 1000;

}  // namespace

nkupdate::Result<StagingDirectory> StagingDirectory::create(const std::string& parent) {
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    std::string path = parent + "/" + std::string(kPrefix) + nkbase::text::random_alphanumeric(6);
    // Made 0700 at once, not 0777 narrowed afterwards: under a permissive umask another account
    // could otherwise put its own files into the directory before the narrowing.
    auto made = nkbase::fs::make_directory(path, 0700);
    if (!made) {
      if (nkbase::fs::is_errno(made.error(), EEXIST)) continue;
      return nkupdate::fail(made.error());
    }
    StagingDirectory staging(std::move(path));
    auto lock = nkbase::fs::try_lock_directory(staging.path_);
    if (!lock && nkbase::fs::is_errno(lock.error(), ENOENT)) {
      staging.path_.clear();  // another run's cleanup took it away before it was locked
      continue;
    }
    if (!lock) return nkupdate::fail(lock.error());
    if (!*lock) {
      staging.path_.clear();  // another run's cleanup holds it and is removing it
      continue;
    }
    staging.lock_ = std::move(**lock);
    // Exactly 0700, also when the umask took bits the owner needs.
    NK_TRY(nkbase::fs::set_mode(staging.path_, 0700));
    return staging;
  }
  return nkupdate::fail(nkupdate::Error::from_errno(EEXIST));
}

StagingDirectory::~StagingDirectory() {
  if (path_.empty()) return;
  if (keep_) {
    // Left open on purpose: the lock must say, for as long as this process lives, that the
    // directory is not a dead run's, so that no other run removes what it holds.
    (void)lock_.release();
    return;
  }
  // Also runs while an exception unwinds the plan; a failed removal is ignored either way. The
  // first pass carries on past a failure; what a passing fault (a busy file, a full journal)
  // kept back, the second pass takes.
  try {
    if (!nkbase::fs::remove_tree(path_)) (void)nkbase::fs::remove_tree(path_);
  } catch (...) {
  }
}

void remove_abandoned_staging(const std::string& parent, const std::string& own,
                              const std::function<bool(const std::string&)>& spare) {
  auto names = nkbase::fs::names_in(parent);
  if (!names) return;
  for (const auto& name : *names) {
    const std::string path = parent + "/" + name;
    if (!name.starts_with(kPrefix) || path == own) continue;
    auto lock = nkbase::fs::try_lock_directory(path);
    if (!lock || !*lock) continue;  // a live run's, or not a directory
    if (spare(path)) continue;
    (void)nkbase::fs::remove_tree(path);
  }
}

}  // namespace installer
