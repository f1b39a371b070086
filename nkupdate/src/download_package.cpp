#include <fcntl.h>
#include <unistd.h>

#include "download_http_status.h"
#include "download_resume.h"
#include "nkbase/fs.h"
#include "nkupdate/download.h"

namespace nkupdate::download {
namespace {

Result<void> truncate_to_zero(int fd) {
  if (fs::retry_eintr([&] { return ::ftruncate(fd, 0); }) != 0) return fail(fs::last_error());
  return {};
}

// Writes the body into the package file after the `held` bytes it already has.
class PackageWriter : public ResponseHandler {
 public:
  PackageWriter(int fd, std::uint64_t held, std::uint64_t size)
      : fd_(fd), held_(held), size_(size) {}

  Result<void> on_head(const ResponseHead& head) override {
    if (head.status == 200) {
      NK_TRY(truncate_to_zero(fd_));
      held_ = 0;
    } else if (head.status == 206) {
      if (!resume_range_matches(head.content_range, held_, size_))
        return fail("服务器返回了不匹配的续传范围");
    } else {
      return fail("下载失败：HTTP " + http::status_text(head.status));
    }
    if (::lseek(fd_, static_cast<off_t>(held_), SEEK_SET) < 0) return fail(fs::last_error());
    return {};
  }

  Result<void> on_body(std::span<const std::byte> chunk) override {
    // Never store a byte past the signed length, not even part of this chunk.
    if (chunk.size() > size_ - held_) return fail("下载超出签名长度");
    NK_TRY(fs::write_all(fd_, chunk));
    held_ += chunk.size();
    return {};
  }

 private:
  int fd_;
  std::uint64_t held_;
  std::uint64_t size_;
};

// Steps up to a synced file; a failure keeps the partial file for the next attempt.
Result<void> transfer(const manifest::Release& release, int fd, const AgentOptions& options) {
  std::uint64_t held = NK_TRY(fs::file_size(fd));
  if (held > release.size) {
    NK_TRY(truncate_to_zero(fd));
    held = 0;
  }
  if (held == release.size) return {};

  std::vector<std::string> headers{"accept-encoding: identity"};
  if (held > 0) headers.push_back("range: bytes=" + std::to_string(held) + "-");
  PackageWriter writer(fd, held, release.size);
  NK_TRY(agent(options).get(release.url, headers, writer));
  return fs::full_sync(fd);
}

}  // namespace

bool resume_range_matches(const std::optional<std::string>& value, std::uint64_t held,
                          std::uint64_t size) {
  const std::string expected =
      "bytes " + std::to_string(held) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  return value == expected;
}

Result<void> fetch_package(const manifest::Release& release, const std::string& path,
                           const AgentOptions& options) {
  NK_TRY(release.validate());
  {
    auto file = NK_TRY(fs::Fd::open(path, O_RDWR | O_CREAT, 0666));
    NK_TRY(transfer(release, file.get(), options));
  }
  if (auto checked = manifest::verify_package(path, release); !checked) {
    (void)::unlink(path.c_str());
    return checked;
  }
  return {};
}

}  // namespace nkupdate::download
