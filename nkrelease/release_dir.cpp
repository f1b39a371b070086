#include "nkrelease/release_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <thread>
#include <vector>

#include "nkbase/paths.h"
#include "nkbase/text.h"
#include "nkrelease/concerning.h"
#include "nkrelease/stop_signals.h"
#include "nkupdate/store.h"

namespace nkrelease {
namespace {

constexpr const char* kStagingPrefix = ".nkrelease-staging-";
constexpr std::chrono::milliseconds kRetryPause{100};

// A directory at `dir`, created first when allowed; whether this call created it.
nkupdate::Result<std::pair<nkbase::fs::Fd, bool>> open_dir(const std::string& dir, bool create) {
  auto fd = nkbase::fs::Fd::open(dir, O_RDONLY | O_DIRECTORY);
  if (fd || !create || !nkbase::fs::is_errno(fd.error(), ENOENT))
    return std::pair{NK_TRY(std::move(fd)), false};
  NK_TRY(nkbase::fs::create_directories(dir));
  return std::pair{NK_TRY(nkbase::fs::Fd::open(dir, O_RDONLY | O_DIRECTORY)), true};
}

// Whether `fd` is still the directory at `dir`: a writer that created it and placed nothing
// removes it again, and one waiting on it must not write into the removed one.
bool still_there(int fd, const std::string& dir) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::stat(dir.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::string parent_of(const std::string& path) {
  auto parent = nkbase::paths::parent(path).value_or("");
  return parent.empty() ? "." : parent;
}

// A temporary name a writer draws: `prefix`, six letters or digits, then up to `more` further
// ".XXXXXX" draws. Matched by hand: std::regex is slow to build and g++ 12 warns inside it.
struct DrawnName {
  std::string_view prefix;
  int more = 0;
};

bool is_draw(std::string_view text) {
  return text.size() == 6 && std::ranges::all_of(text, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

bool matches(std::string_view name, const DrawnName& pattern) {
  if (!name.starts_with(pattern.prefix)) return false;
  name.remove_prefix(pattern.prefix.size());
  if (!is_draw(name.substr(0, 6))) return false;
  name.remove_prefix(6);
  for (int i = 0; i < pattern.more && !name.empty(); ++i) {
    if (!name.starts_with('.') || !is_draw(name.substr(1, 6))) return false;
    name.remove_prefix(7);
  }
  return name.empty();
}

// The names in `dir`, a directory inside the release directory. None when nothing is there (a
// tree without it has nothing of it to clear), and none when a link or anything but a directory
// is: the sweep never follows a link out of the release directory.
nkupdate::Result<std::vector<std::string>> names_below(const std::string& dir) {
  auto names = nkbase::fs::names_in_no_follow(dir);
  if (names) return names;
  for (int err : {ENOENT, ELOOP, ENOTDIR})
    if (nkbase::fs::is_errno(names.error(), err)) return std::vector<std::string>{};
  return nkupdate::fail(nkupdate::Error::wrap(dir, names.error()));
}

// Those of `names` in `dir` that a killed writer left, by `pattern`, removed whole; a link of
// such a name is removed as a link.
nkupdate::Result<void> remove_matching(const std::string& dir,
                                       const std::vector<std::string>& names,
                                       const DrawnName& pattern) {
  for (const auto& name : names) {
    if (!matches(name, pattern)) continue;
    const std::string path = dir + "/" + name;
    NK_TRY(concerning(path, nkbase::fs::remove_tree(path)));
  }
  return {};
}

}  // namespace

StagingDir::~StagingDir() {
  if (!path_.empty()) (void)nkbase::fs::remove_tree(path_);
}

nkupdate::Result<std::string> StagingDir::write(const std::string& name,
                                                std::string_view bytes) const {
  const std::string path = join(name);
  NK_TRY(concerning(path, [&]() -> nkupdate::Result<void> {
    auto file = NK_TRY(nkbase::fs::Fd::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
    return nkbase::fs::write_all(file.get(), std::as_bytes(std::span(bytes.data(), bytes.size())));
  }()));
  return path;
}

nkupdate::Result<ReleaseDirWriter> ReleaseDirWriter::lock(const std::string& dir,
                                                          const LockOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.wait;
  bool told = false;
  while (true) {
    auto [fd, created] = NK_TRY(concerning(dir, open_dir(dir, options.create)));
    auto locked = nkbase::fs::try_lock(fd.get());
    if (locked && still_there(fd.get(), dir)) return ReleaseDirWriter(dir, std::move(fd), created);
    if (!locked && !nkbase::fs::is_errno(locked.error(), EWOULDBLOCK))
      return nkupdate::fail(nkupdate::Error::wrap(dir, locked.error()));
    if (!locked) {
      if (std::chrono::steady_clock::now() >= deadline) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(options.wait);
        return nkupdate::fail(nkupdate::Error::wrap(
            dir, nkupdate::Error("another nkrelease command is writing this release directory; "
                                 "try again when it has finished (waited " +
                                 std::to_string(waited.count()) + " s)")));
      }
      if (!told && options.on_wait) options.on_wait();
      told = true;
      std::this_thread::sleep_for(kRetryPause);
    }
    NK_TRY(concerning(dir, check_not_stopped()));
  }
}

ReleaseDirWriter::~ReleaseDirWriter() {
  // Still locked, so no other writer is inside; rmdir leaves a directory that is not empty.
  if (fd_ && created_ && !placed_) ::rmdir(dir_.c_str());
}

nkupdate::Result<void> ReleaseDirWriter::clear_leftovers() const {
  constexpr DrawnName staging{kStagingPrefix};
  // Earlier versions prepared a file as ".<name>.XXXXXX" beside it, and the ZIP writer its own
  // ".XXXXXX" copy of that.
  constexpr DrawnName partial_package{".release.zip.", 1};
  constexpr DrawnName partial_manifest{".stable.json."};
  // The release directory itself as it was locked, through a link if it was named by one.
  NK_TRY(remove_matching(dir_, NK_TRY(concerning(dir_, nkbase::fs::names_in(dir_))), staging));
  const std::string channels = dir_ + "/channels";
  NK_TRY(remove_matching(channels, NK_TRY(names_below(channels)), partial_manifest));
  const std::string releases = dir_ + "/releases";
  for (const auto& version : NK_TRY(names_below(releases))) {
    const std::string dir = releases + "/" + version;
    NK_TRY(remove_matching(dir, NK_TRY(names_below(dir)), partial_package));
  }
  return {};
}

nkupdate::Result<StagingDir> ReleaseDirWriter::stage() const {
  while (true) {
    const std::string path = dir_ + "/" + kStagingPrefix + nkbase::text::random_alphanumeric(6);
    auto made = nkbase::fs::make_directory(path, 0700);
    if (made) return StagingDir(path);
    if (!nkbase::fs::is_errno(made.error(), EEXIST))
      return nkupdate::fail(nkupdate::Error::wrap(path, made.error()));
  }
}

nkupdate::Result<void> ReleaseDirWriter::place(const std::string& staged,
                                               const std::string& target) {
  NK_TRY(concerning(staged, [&]() -> nkupdate::Result<void> {
    auto file = NK_TRY(nkbase::fs::Fd::open(staged, O_RDONLY));
    if (nkbase::fs::retry_eintr([&] { return ::fchmod(file.get(), 0644); }) != 0)
      return nkupdate::fail(nkbase::fs::last_error());
    return nkbase::fs::full_sync(file.get());
  }()));
  const std::string target_dir = parent_of(target);
  const bool new_dir = !nkbase::fs::exists_no_follow(target_dir);
  NK_TRY(concerning(target_dir, nkbase::fs::create_directories(target_dir)));
  NK_TRY(concerning(target, nkbase::fs::rename(staged, target)));
  placed_ = true;
  NK_TRY(concerning(target_dir, nkupdate::store::sync_dir(target_dir)));
  if (new_dir)
    NK_TRY(concerning(parent_of(target_dir), nkupdate::store::sync_dir(parent_of(target_dir))));
  return {};
}

nkupdate::Result<void> ReleaseDirWriter::place_bytes(std::string_view bytes,
                                                     const std::string& target) {
  const StagingDir staging = NK_TRY(stage());
  const std::string name = target.substr(target.rfind('/') + 1);
  return place(NK_TRY(staging.write(name, bytes)), target);
}

}  // namespace nkrelease
