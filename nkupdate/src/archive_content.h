#pragma once

// Reading an entry's content: positioned reads of its data from the package, inflated when it is
// deflated, its CRC-32 checked where the content ends.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "archive_entries.h"
#include "nkupdate/error.h"

namespace nkupdate::archive {

// One per thread that reads contents: its input buffer and inflater are made once and serve every
// entry the thread reads.
class ContentReader {
 public:
  // Throws std::bad_alloc when its buffer cannot be had; fails with zlib's error when the
  // inflater cannot be made.
  static Result<ContentReader> make();

  // Starts on the content at `place` of the package open as `fd`.
  void start(int fd, const ContentPlace& place);

  // Up to buffer.size() bytes of the content; 0 at its end, once the CRC-32 of all of it has been
  // found to be the recorded one. Fails with "CRC error" when it is not, "Zlib error: <zlib's
  // text>" for a broken deflate stream, "Zip archive inconsistent" when the file ends before the
  // data, or the system's error. A deflate stream whose data runs out before its end marker ends
  // there, and its CRC-32 is checked as for any other.
  Result<std::size_t> read(std::span<std::byte> buffer);

 private:
  struct Inflater {
    z_stream stream{};
    bool ready = false;
    ~Inflater();
  };

  Result<std::size_t> copy_into(std::span<std::byte> buffer);
  Result<std::size_t> inflate_into(std::span<std::byte> buffer);
  Result<std::size_t> finish() const;

  // Held apart: zlib's state points back at its stream, which must stay where it is.
  std::unique_ptr<Inflater> inflater_;
  std::unique_ptr<std::byte[]> input_;
  int fd_ = -1;
  ContentPlace place_;
  std::uint64_t next_ = 0;
  std::uint64_t left_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
};

}  // namespace nkupdate::archive
