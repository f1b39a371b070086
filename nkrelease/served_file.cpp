#include "nkrelease/served_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <span>

#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkbase/text.h"
#include "nkrelease/concerning.h"
#include "nkupdate/store.h"

namespace nkrelease {
namespace {

constexpr mode_t kServedMode = 0644;

std::string directory_of(const std::string& path) {
  auto parent = nkbase::paths::parent(path).value_or("");
  return parent.empty() ? "." : parent;
}

}  // namespace

PendingFile PendingFile::beside(const std::string& target) {
  const std::string dir = directory_of(target);
  const std::string name = target.substr(target.rfind('/') + 1);
  return PendingFile(dir + "/." + name + "." + nkbase::text::random_alphanumeric(6), target);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)), target_(std::move(other.target_)) {
  other.path_.clear();
}

PendingFile::~PendingFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

nkupdate::Result<void> PendingFile::place() {
  NK_TRY(concerning(path_, [&]() -> nkupdate::Result<void> {
    auto file = NK_TRY(nkbase::fs::Fd::open(path_, O_RDONLY));
    if (nkbase::fs::retry_eintr([&] { return ::fchmod(file.get(), kServedMode); }) != 0)
      return nkupdate::fail(nkbase::fs::last_error());
    return nkbase::fs::full_sync(file.get());
  }()));
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return nkupdate::fail(nkupdate::Error::wrap(target_, nkbase::fs::last_error()));
  path_.clear();
  const std::string dir = directory_of(target_);
  return concerning(dir, nkupdate::store::sync_dir(dir));
}

nkupdate::Result<void> write_served_file(const std::string& target, std::string_view bytes) {
  const std::string dir = directory_of(target);
  NK_TRY(concerning(dir, nkbase::fs::create_directories(dir)));
  PendingFile pending = PendingFile::beside(target);
  NK_TRY(concerning(pending.path(), [&]() -> nkupdate::Result<void> {
    auto file = NK_TRY(nkbase::fs::Fd::open(pending.path(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kServedMode));
    return nkbase::fs::write_all(file.get(), std::as_bytes(std::span(bytes.data(), bytes.size())));
  }()));
  return pending.place();
}

}  // namespace nkrelease
