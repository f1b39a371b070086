#include "archive_entries.h"

#include <fcntl.h>

#include <algorithm>
#include <functional>

#include "archive_file_window.h"
#include "archive_index_set.h"
#include "archive_names.h"
#include "archive_zip_directory.h"
#include "archive_zip_end.h"
#include "archive_zip_format.h"

namespace nkupdate::archive {

namespace {

constexpr std::uint8_t kHostDos = 0;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::size_t kCentralRecordSize = 46;
// Local headers are read in windows of this size: a package of small files has several in one.
constexpr std::size_t kLocalHeaderStep = 16 * 1024;

std::optional<std::uint32_t> unix_mode(std::uint8_t host, std::uint32_t attributes) {
  if (attributes == 0) return std::nullopt;
  if (host == kHostUnix) return attributes >> 16;
  if (host == kHostDos) {
    std::uint32_t mode = (attributes & 0x10) != 0 ? 040775 : 0100664;
    if ((attributes & 0x01) != 0) mode &= 0555;
    return mode;
  }
  return std::nullopt;
}

}  // namespace

struct Package::NameHash {
  const Package* package;
  std::size_t operator()(std::size_t index) const {
    return std::hash<std::string_view>{}(package->name(index));
  }
};

struct Package::SameName {
  const Package* package;
  bool operator()(std::size_t a, std::size_t b) const {
    return package->name(a) == package->name(b);
  }
};

Result<Package> Package::open(const std::string& path, std::size_t max_entries) {
  Package package;
  package.max_entries_ = max_entries;
  package.file_ = NK_TRY(nkbase::fs::Fd::open(path, O_RDONLY));
  const int fd = package.file_.get();
  const std::uint64_t size = NK_TRY(nkbase::fs::file_size(fd));
  const zip::DirectoryPlace place = NK_TRY(zip::locate_directory(fd, size));
  if (place.count > place.size / kCentralRecordSize) return fail(zip::kInconsistent);

  zip::CentralDirectory directory(fd, place);
  FileWindow local_headers(fd, kLocalHeaderStep);
  // Indices of the kept entries, keyed by their names: no name is held twice.
  using ByName = IndexSet<NameHash, SameName>;
  // Made as large as they can grow up front: growing them later would hold the old and the
  // new copy at once. The names take what they fill of their room; the rest stays untouched.
  package.entries_.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(place.count, max_entries + 1)));
  package.names_.reserve(static_cast<std::size_t>(place.size));
  ByName by_name(package.entries_.capacity(), NameHash{&package}, SameName{&package});
  std::string scratch;

  while (auto record = NK_TRY(directory.next())) {
    const std::uint64_t data =
        NK_TRY(zip::check_local_header(local_headers, *record, place.offset));
    if (package.too_many_) {
      scratch.clear();
      if (append_name(scratch, *record) == NameText::not_utf8) return fail(zip::kInconsistent);
      continue;
    }
    Entry entry;
    entry.name_at = package.names_.size();
    const NameText text = append_name(package.names_, *record);
    if (text == NameText::not_utf8) return fail(zip::kInconsistent);
    entry.name_length = static_cast<std::uint32_t>(package.names_.size() - entry.name_at);
    const char last = entry.name_length == 0 ? '\0' : package.names_.back();
    entry.is_directory = last == '/' || last == '\\';
    entry.data_offset = data;
    entry.compressed_size = record->compressed_size;
    entry.declared_size = record->size;
    entry.crc = record->crc;
    const auto mode = unix_mode(record->host, record->external_attributes);
    entry.has_mode = mode.has_value();
    entry.mode = mode.value_or(0);
    entry.deflated = record->method == zip::kMethodDeflated;
    entry.refusal = (record->flags & zip::kFlagEncrypted) != 0                ? Refusal::encrypted
                    : record->method != zip::kMethodStored && !entry.deflated ? Refusal::method
                    : text == NameText::unicode_path_mismatch ? Refusal::unicode_path
                                                              : Refusal::none;
    package.entries_.push_back(entry);
    const auto found = by_name.insert(static_cast<std::uint32_t>(package.entries_.size() - 1));
    if (found) {
      // The name's first position, the later record's data.
      Entry& kept = package.entries_[*found];
      entry.name_at = kept.name_at;
      kept = entry;
      package.entries_.pop_back();
      package.names_.resize(package.names_.size() - entry.name_length);
    } else if (package.entries_.size() > max_entries) {
      // Too many whatever follows: what is kept is no longer needed.
      package.too_many_ = true;
      by_name = ByName(0, NameHash{&package}, SameName{&package});
      package.entries_ = {};
      package.names_ = {};
    }
  }
  return package;
}

std::string_view Package::name(std::size_t index) const {
  const Entry& entry = entries_[index];
  return std::string_view(names_).substr(entry.name_at, entry.name_length);
}

Result<EntryInfo> Package::info(std::size_t index) const {
  const Entry& entry = entries_.at(index);
  switch (entry.refusal) {
    case Refusal::encrypted:
      return fail(zip::kEncryptionRefused);
    case Refusal::method:
      return fail(zip::kMethodRefused);
    case Refusal::unicode_path:
      return fail(zip::kUnicodePathMismatch);
    case Refusal::none:
      break;
  }
  EntryInfo info;
  info.name = name(index);
  info.is_directory = entry.is_directory;
  info.declared_size = entry.declared_size;
  if (entry.has_mode) info.mode = entry.mode;
  info.content = {entry.data_offset, entry.compressed_size, entry.crc, entry.deflated};
  return info;
}

}  // namespace nkupdate::archive
