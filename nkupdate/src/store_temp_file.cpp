#include "store_temp_file.h"

#include <fcntl.h>

#include "nkbase/paths.h"
#include "nkbase/text.h"

namespace nkupdate::store {
namespace {

constexpr unsigned kMaxAttempts = 65536;

Error at_path(const Error& error, const std::string& path) {
  return Error(error.message() + " at path \"" + path + "\"");
}

}  // namespace

std::string TempFile::random_suffix() { return nkbase::text::random_alphanumeric(6); }

Result<TempFile> TempFile::create(const std::string& dir,
                                  const std::function<std::string()>& next_suffix) {
  for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string path = nkbase::paths::join(dir, ".tmp" + next_suffix());
    auto file = nkbase::fs::Fd::open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (file) return TempFile(std::move(*file), std::move(path));
    if (!nkbase::fs::is_errno(file.error(), EEXIST)) return fail(at_path(file.error(), path));
  }
  return fail("too many temporary files exist in \"" + dir + "\"");
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      persisted_(std::exchange(other.persisted_, true)) {}

TempFile::~TempFile() {
  if (!persisted_ && !path_.empty()) {
    fd_.reset();
    (void)nkbase::fs::remove_file(path_);
  }
}

Result<void> TempFile::write(std::span<const std::byte> data) {
  if (auto written = nkbase::fs::write_all(fd_.get(), data); !written)
    return fail(at_path(written.error(), path_));
  return {};
}

Result<void> TempFile::sync() {
  if (auto synced = nkbase::fs::full_sync(fd_.get()); !synced)
    return fail(at_path(synced.error(), path_));
  return {};
}

Result<void> TempFile::persist(const std::string& target) {
  if (auto renamed = nkbase::fs::rename(path_, target); !renamed)
    return fail(at_path(renamed.error(), path_));
  persisted_ = true;
  fd_.reset();
  return {};
}

}  // namespace nkupdate::store
