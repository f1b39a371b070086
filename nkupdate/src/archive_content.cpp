#include "archive_content.h"

#include <algorithm>
#include <string>

#include "archive_zip_format.h"
#include "nkbase/fs.h"

namespace nkupdate::archive {
namespace {

// Compressed data is read in pieces of this size: a small entry's in one read.
constexpr std::size_t kInputSize = 64 * 1024;

Error zlib_error(int code) { return Error(std::string("Zlib error: ") + zError(code)); }

}  // namespace

ContentReader::Inflater::~Inflater() {
  if (ready) inflateEnd(&stream);
}

Result<ContentReader> ContentReader::make() {
  ContentReader reader;
  reader.inflater_ = std::make_unique<Inflater>();
  // Raw deflate: a ZIP entry's data has neither zlib's header nor its checksum.
  const int rc = inflateInit2(&reader.inflater_->stream, -MAX_WBITS);
  if (rc != Z_OK) return fail(zlib_error(rc));
  reader.inflater_->ready = true;
  reader.input_.reset(new std::byte[kInputSize]);
  return reader;
}

void ContentReader::start(int fd, const ContentPlace& place) {
  fd_ = fd;
  place_ = place;
  next_ = place.offset;
  left_ = place.compressed_size;
  crc_ = 0;
  ended_ = false;
  if (place.deflated) {
    inflateReset(&inflater_->stream);
    inflater_->stream.next_in = nullptr;
    inflater_->stream.avail_in = 0;
  }
}

Result<std::size_t> ContentReader::read(std::span<std::byte> buffer) {
  if (ended_ || buffer.empty()) return ended_ ? finish() : 0;
  const std::size_t n = place_.deflated ? NK_TRY(inflate_into(buffer)) : NK_TRY(copy_into(buffer));
  crc_ = static_cast<std::uint32_t>(
      ::crc32(crc_, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n)));
  if (n == 0) return finish();
  return n;
}

Result<std::size_t> ContentReader::copy_into(std::span<std::byte> buffer) {
  if (left_ == 0) {
    ended_ = true;
    return 0;
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
  const std::size_t got = NK_TRY(nkbase::fs::read_at(fd_, buffer.first(want), next_));
  if (got < want) return fail(zip::kInconsistent);
  next_ += got;
  left_ -= got;
  return got;
}

Result<std::size_t> ContentReader::inflate_into(std::span<std::byte> buffer) {
  z_stream& stream = inflater_->stream;
  stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
  stream.avail_out = static_cast<uInt>(buffer.size());
  while (stream.avail_out > 0) {
    if (stream.avail_in == 0 && left_ > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kInputSize, left_));
      const std::size_t got =
          NK_TRY(nkbase::fs::read_at(fd_, std::span(input_.get(), want), next_));
      if (got < want) return fail(zip::kInconsistent);
      next_ += got;
      left_ -= got;
      stream.next_in = reinterpret_cast<Bytef*>(input_.get());
      stream.avail_in = static_cast<uInt>(got);
    }
    const int rc = ::inflate(&stream, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) {
      if (left_ > 0) continue;
      ended_ = true;  // the data ran out before the stream's end marker
      break;
    }
    if (rc != Z_OK) return fail(zlib_error(rc));
  }
  return buffer.size() - stream.avail_out;
}

Result<std::size_t> ContentReader::finish() const {
  if (crc_ != place_.crc) return fail(zip::kCrcMismatch);
  return 0;
}

}  // namespace nkupdate::archive
