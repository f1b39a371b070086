#include "archive_zip_source.h"

#include <cerrno>
#include <cstdint>
#include <span>

namespace nkupdate::archive {
namespace {

struct Source {
  std::shared_ptr<const nkbase::fs::Fd> file;
  zip_uint64_t size = 0;
  zip_uint64_t offset = 0;
  zip_error_t error;
};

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
      auto read = nkbase::fs::read_at(
          source.file->get(), std::span(static_cast<std::byte*>(data), want), source.offset);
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
  auto* state = new Source{std::move(file), size, 0, {}};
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
