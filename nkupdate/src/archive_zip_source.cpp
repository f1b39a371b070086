#include "archive_zip_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

namespace nkupdate::archive {
namespace {

// libzip asks for compressed data 8 KiB at a time and for each entry's local header apart
// from its data: reads ahead in larger pieces so that a small entry costs one system call.
constexpr std::size_t kReadAhead = 64 * 1024;

struct Source {
  std::shared_ptr<const nkbase::fs::Fd> file;
  zip_uint64_t size = 0;
  zip_uint64_t offset = 0;
  zip_error_t error;
  std::vector<std::byte> ahead;
  zip_uint64_t ahead_at = 0;
  std::size_t ahead_length = 0;
};

// Up to `want` bytes at the source's offset, from what was read ahead when it holds them.
Result<std::size_t> read_through(Source& source, std::byte* data, std::size_t want) {
  const int fd = source.file->get();
  if (want >= kReadAhead) return nkbase::fs::read_at(fd, std::span(data, want), source.offset);
  if (source.offset < source.ahead_at || source.offset >= source.ahead_at + source.ahead_length) {
    source.ahead.resize(kReadAhead);
    source.ahead_length = NK_TRY(nkbase::fs::read_at(fd, source.ahead, source.offset));
    source.ahead_at = source.offset;
  }
  const std::size_t at = source.offset - source.ahead_at;
  const std::size_t n = std::min(want, source.ahead_length - at);
  std::copy_n(source.ahead.begin() + static_cast<std::ptrdiff_t>(at), n, data);
  return n;
}

zip_int64_t failed(Source& source, int zip_code, int sys_code) {
  zip_error_set(&source.error, zip_code, sys_code);
  return -1;
}

zip_int64_t callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<Source*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source.offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (source.offset >= source.size) return 0;
      const zip_uint64_t want = std::min(length, source.size - source.offset);
      auto read =
          read_through(source, static_cast<std::byte*>(data), static_cast<std::size_t>(want));
      if (!read) {
        const int err = read.error().code().value();
        return failed(source, ZIP_ER_READ, err != 0 ? err : EIO);
      }
      source.offset += *read;
      return static_cast<zip_int64_t>(*read);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to =
          zip_source_seek_compute_offset(source.offset, source.size, data, length, &source.error);
      if (to < 0) return -1;
      source.offset = static_cast<zip_uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source.offset);
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
      if (stat == nullptr) return -1;
      zip_stat_init(stat);
      stat->size = source.size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source.error);
      delete &source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return failed(source, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

std::expected<zip_t*, int> open_zip(std::shared_ptr<const nkbase::fs::Fd> file, std::uint64_t size,
                                    int flags) {
  auto* state = new Source{std::move(file), size, 0, {}, {}, 0, 0};
  zip_error_init(&state->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(callback, state, &error);
  if (source == nullptr) {
    zip_error_fini(&state->error);
    delete state;
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return std::unexpected(code);
  }
  zip_t* archive = zip_open_from_source(source, flags | ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);  // frees `state` too
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return std::unexpected(code);
  }
  zip_error_fini(&error);
  return archive;
}

}  // namespace nkupdate::archive
