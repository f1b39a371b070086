#include <fcntl.h>

#include <optional>

#include "download_http_status.h"
#include "download_resume.h"
#include "nkbase/background_sync.h"
#include "nkbase/fs.h"
#include "nkbase/stop.h"
#include "nkupdate/download.h"

namespace nkupdate::download {
namespace {

// Write-back of the file starts in pieces of this size as they fill up.
constexpr std::uint64_t kWritebackRange = 8 * 1024 * 1024;

// Writes the body into the package file after the `held` bytes it already has, and starts
// write-back of each filled range while later bytes still arrive, so that the full flush after
// the transfer finds little left to write.
class PackageWriter : public ResponseHandler {
 public:
  PackageWriter(int fd, std::uint64_t held, std::uint64_t size, const progress::Callback& progress)
      : fd_(fd), held_(held), size_(size), progress_(progress) {}

  Result<void> on_head(const ResponseHead& head) override {
    if (head.status == 200) {
      NK_TRY(nkbase::fs::truncate(fd_, 0));
      held_ = 0;
    } else if (head.status == 206) {
      if (!resume_range_matches(head.content_range, held_, size_))
        return fail("服务器返回了不匹配的续传范围");
    } else {
      return fail("下载失败：HTTP " + http::status_text(head.status));
    }
    NK_TRY(nkbase::fs::seek(fd_, held_));
    written_back_ = held_;
    meter_.emplace(progress_, progress::Phase::download, size_, held_);
    return {};
  }

  Result<void> on_body(std::span<const std::byte> chunk) override {
    // Never store a byte past the signed length, not even part of this chunk.
    if (chunk.size() > size_ - held_) return fail("下载超出签名长度");
    NK_TRY(nkbase::fs::write_all(fd_, chunk));
    held_ += chunk.size();
    if (held_ - written_back_ >= kWritebackRange) {
      // Only a head start: the full flush after the transfer still reports any write failure.
      (void)nkbase::fs::start_writeback(fd_, written_back_, held_ - written_back_);
      written_back_ = held_;
    }
    if (meter_) meter_->advance(held_);
    return {};
  }

 private:
  int fd_;
  std::uint64_t held_;
  std::uint64_t size_;
  std::uint64_t written_back_ = 0;
  const progress::Callback& progress_;
  std::optional<progress::Meter> meter_;
};

// Brings the file up to the whole package; false when it already held it and nothing was
// fetched. A failure keeps the partial file for the next attempt.
Result<bool> transfer(const manifest::Release& release, int fd, const AgentOptions& options,
                      const progress::Callback& progress) {
  std::uint64_t held = NK_TRY(nkbase::fs::file_size(fd));
  if (held > release.size) {
    NK_TRY(nkbase::fs::truncate(fd, 0));
    held = 0;
  }
  if (held == release.size) {
    if (progress) progress({progress::Phase::download, held, release.size, 0});
    return false;
  }

  std::vector<std::string> headers{"accept-encoding: identity"};
  if (held > 0) headers.push_back("range: bytes=" + std::to_string(held) + "-");
  PackageWriter writer(fd, held, release.size, progress);
  NK_TRY(agent(options).get(release.url, headers, writer));
  return true;
}

}  // namespace

Result<void> fetch_package(const manifest::Release& release, const std::string& path,
                           const AgentOptions& options, const progress::Callback& progress) {
  NK_TRY(release.validate());
  auto file = NK_TRY(nkbase::fs::Fd::open(path, O_RDWR | O_CREAT, 0666));
  const bool fetched = NK_TRY(transfer(release, file.get(), options, progress));
  // The check reads the fetched bytes from memory while the device writes them out; it counts
  // only once the flush has succeeded, so every outcome is that of the flush followed by the
  // check, and a failed flush keeps the file for the next attempt whatever the check found.
  std::optional<nkbase::fs::BackgroundSync> flush;
  if (fetched) {
    progress::mark(progress, progress::Phase::flush);
    flush.emplace(file.get());
  }
  auto checked = manifest::verify_package(path, release, progress);
  if (flush) NK_TRY(flush->wait());
  file.reset();
  if (!checked) {
    // A check cut short judged nothing: the file may well be whole.
    if (!nkbase::stop::requested()) (void)nkbase::fs::remove_file(path);
    return checked;
  }
  return {};
}

}  // namespace nkupdate::download
