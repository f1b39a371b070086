#include "archive_file_window.h"

#include <algorithm>
#include <span>

#include "nkbase/fs.h"

namespace nkupdate::archive {

Result<std::string_view> FileWindow::at(std::uint64_t offset, std::size_t length) {
  const bool inside = offset >= start_ && offset - start_ <= filled_ &&
                      length <= filled_ - static_cast<std::size_t>(offset - start_);
  if (!inside) {
    const std::size_t want = std::max(step_, length);
    if (want > capacity_) {
      buffer_.reset(new char[want]);  // left unset: a read fills it
      capacity_ = want;
    }
    filled_ = 0;
    filled_ = NK_TRY(
        nkbase::fs::read_at(fd_, std::as_writable_bytes(std::span(buffer_.get(), want)), offset));
    start_ = offset;
  }
  const auto from = static_cast<std::size_t>(offset - start_);
  return std::string_view(buffer_.get() + from, std::min(length, filled_ - from));
}

}  // namespace nkupdate::archive
