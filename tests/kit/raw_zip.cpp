#include "kit/raw_zip.h"

#include <zlib.h>

#include <stdexcept>

#include "kit/temp_dir.h"

namespace nktest {
namespace {

void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string deflate_raw(const std::string& content) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  return out;
}

}  // namespace

RawEntry raw_file(std::string name, std::string content) {
  RawEntry entry;
  entry.name = std::move(name);
  entry.content = std::move(content);
  return entry;
}

std::string unicode_path_field(const std::string& stored_name, const std::string& utf8,
                               std::optional<std::uint32_t> name_crc) {
  std::string field;
  put(field, 0x7075, 2);
  put(field, 5 + utf8.size(), 2);
  put(field, 1, 1);
  put(field, name_crc.value_or(crc_of(stored_name)), 4);
  field += utf8;
  return field;
}

std::string raw_zip(const std::vector<RawEntry>& entries, bool zip64) {
  constexpr std::uint32_t kMax32 = 0xffffffff;
  std::string out, central;
  for (const auto& entry : entries) {
    const std::string data = entry.stored_data   ? *entry.stored_data
                             : entry.method == 8 ? deflate_raw(entry.content)
                                                 : entry.content;
    const std::uint32_t crc = entry.crc.value_or(crc_of(entry.content));
    const std::uint64_t size = entry.declared_size.value_or(entry.content.size());
    const std::uint64_t offset = out.size();
    const std::uint16_t version = zip64 ? 45 : 20;
    const std::string& local_name = entry.local.name ? *entry.local.name : entry.name;
    const std::uint64_t local_size = entry.local.declared_size.value_or(size);

    std::string local_extra, central_extra;
    if (zip64) {
      put(local_extra, 0x0001, 2);
      put(local_extra, 16, 2);
      put(local_extra, local_size, 8);
      put(local_extra, data.size(), 8);
      put(central_extra, 0x0001, 2);
      put(central_extra, 24, 2);
      put(central_extra, size, 8);
      put(central_extra, data.size(), 8);
      put(central_extra, offset, 8);
    }
    local_extra += entry.local.extra.value_or(entry.extra);
    central_extra += entry.extra;

    put(out, 0x04034b50, 4);
    put(out, version, 2);
    put(out, entry.local.flags.value_or(entry.flags), 2);
    put(out, entry.local.method.value_or(entry.method), 2);
    put(out, 0, 4);  // time, date
    put(out, crc, 4);
    put(out, zip64 ? kMax32 : data.size(), 4);
    put(out, zip64 ? kMax32 : local_size, 4);
    put(out, local_name.size(), 2);
    put(out, local_extra.size(), 2);
    out += local_name;
    out += local_extra;
    out += data;

    put(central, 0x02014b50, 4);
    put(central, (std::uint16_t{entry.host} << 8) | version, 2);
    put(central, version, 2);
    put(central, entry.flags, 2);
    put(central, entry.method, 2);
    put(central, 0, 4);
    put(central, crc, 4);
    put(central, zip64 ? kMax32 : data.size(), 4);
    put(central, zip64 ? kMax32 : size, 4);
    put(central, entry.name.size(), 2);
    put(central, central_extra.size(), 2);
    put(central, entry.comment.size(), 2);
    put(central, 0, 2);  // disk
    put(central, 0, 2);  // internal attributes
    put(central, entry.external_attributes, 4);
    put(central, zip64 ? kMax32 : offset, 4);
    central += entry.name;
    central += central_extra;
    central += entry.comment;
  }
  const std::uint64_t central_offset = out.size();
  out += central;
  if (zip64) {
    const std::uint64_t end64_offset = out.size();
    put(out, 0x06064b50, 4);
    put(out, 44, 8);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, entries.size(), 8);
    put(out, entries.size(), 8);
    put(out, central.size(), 8);
    put(out, central_offset, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, end64_offset, 8);
    put(out, 1, 4);
  }
  const std::uint64_t count = zip64 ? 0xffff : entries.size();
  put(out, 0x06054b50, 4);
  put(out, 0, 4);  // disks
  put(out, count, 2);
  put(out, count, 2);
  put(out, zip64 ? kMax32 : central.size(), 4);
  put(out, zip64 ? kMax32 : central_offset, 4);
  put(out, 0, 2);
  return out;
}

void write_raw_zip(const std::string& path, const std::vector<RawEntry>& entries, bool zip64) {
  write_file(path, raw_zip(entries, zip64));
}

}  // namespace nktest
