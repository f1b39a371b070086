#include "archive_entries.h"

#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "archive_zip_directory.h"
#include "archive_zip_source.h"
#include "nkbase/fs.h"
#include "nkbase/text.h"

namespace nkupdate::archive {
namespace {

// How many end-record candidates are tried to find the records libzip read.
constexpr std::size_t kMaxEndCandidates = 16;

Error zip_code_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Error result(zip_error_strerror(&error));
  zip_error_fini(&error);
  return result;
}

Error zip_error(zip_error_t* error) { return Error(zip_error_strerror(error)); }

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::optional<std::uint32_t> unix_mode(zip_uint8_t system, zip_uint32_t attributes) {
  if (attributes == 0) return std::nullopt;
  if (system == ZIP_OPSYS_UNIX) return attributes >> 16;
  if (system == ZIP_OPSYS_DOS) {
    std::uint32_t mode = (attributes & 0x10) != 0 ? 040775 : 0100664;
    if ((attributes & 0x01) != 0) mode &= 0555;
    return mode;
  }
  return std::nullopt;
}

// What one raw record means: the name libzip settled on, as views into the record, and whether
// its Unicode path field is usable. libzip takes the field only when its CRC matches and its
// text is UTF-8.
struct Decoded {
  std::string_view exact_name;
  bool from_unicode_field = false;
  bool unicode_refused = false;
};

Decoded decode(const RawRecord& record) {
  if (!record.unicode_path) return {record.name, false, false};
  const auto& field = *record.unicode_path;
  if (field.name_crc != crc32_of(record.name) || !nkbase::text::check_utf8(field.utf8))
    return {record.name, false, true};
  return {field.utf8, true, false};
}

// Whether zip_get_name gives what the record says: libzip reads a stored NUL as a space, and
// its C string stops at a NUL of the Unicode path field.
bool same_as_libzip(zip_t* archive, zip_uint64_t index, const Decoded& decoded) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return false;
  const std::string_view libzip(name);
  if (decoded.from_unicode_field)
    return libzip == decoded.exact_name.substr(0, decoded.exact_name.find('\0'));
  return std::ranges::equal(decoded.exact_name, libzip, [](char stored, char read) {
    return (stored == '\0' ? ' ' : stored) == read;
  });
}

}  // namespace

Result<std::size_t> Entry::read(std::span<std::byte> buffer) {
  zip_int64_t n = zip_fread(file_.get(), buffer.data(), buffer.size());
  if (n < 0) {
    zip_error_t* error = zip_file_get_error(file_.get());
    // libzip checks the CRC first and then the length; a length that differs from the
    // declared one is left to the extractor's own length test.
    if (zip_error_code_zip(error) == ZIP_ER_INCONS && delivered_ != declared_size_) return 0;
    return fail(zip_error(error));
  }
  delivered_ += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

Result<Entry> Contents::open(const EntryInfo& info) {
  Entry entry;
  entry.declared_size_ = info.declared_size;
  entry.file_.reset(zip_fopen_index(archive_.get(), info.record, 0));
  if (!entry.file_) return fail(zip_error(zip_get_error(archive_.get())));
  return entry;
}

Result<Package> Package::open(const std::string& path) {
  auto file = std::make_shared<const nkbase::fs::Fd>(NK_TRY(nkbase::fs::Fd::open(path, O_RDONLY)));
  const std::uint64_t size = NK_TRY(nkbase::fs::file_size(file->get()));

  // Local headers must agree with the central directory: two readers must never see two
  // different archives in one file.
  auto opened = open_zip(file, size, ZIP_CHECKCONS);
  if (!opened && opened.error() == ZIP_ER_EXISTS) {
    // A name recorded twice. libzip refuses that only after its consistency check has passed;
    // such an archive is read without the check, keeping one entry per name.
    opened = open_zip(file, size, 0);
  }
  if (!opened) return fail(zip_code_error(opened.error()));
  Package package;
  package.contents_.file_ = file;
  package.contents_.archive_.reset(*opened);
  zip_t* archive = *opened;
  const int raw = file->get();

  const zip_int64_t total = zip_get_num_entries(archive, 0);
  std::vector<RawRecord> records;
  for (std::size_t candidate = 0;; ++candidate) {
    if (candidate == kMaxEndCandidates) return fail(zip_code_error(ZIP_ER_INCONS));
    auto found = NK_TRY(read_raw_records(raw, candidate));
    if (!found || found->size() != static_cast<std::uint64_t>(total)) continue;
    records = std::move(*found);
    bool same = true;
    for (std::size_t i = 0; same && i < records.size(); ++i)
      same = same_as_libzip(archive, i, decode(records[i]));
    if (same) break;
  }
  for (const auto& record : records) {
    if (!NK_TRY(local_flags_match(raw, record))) return fail(zip_code_error(ZIP_ER_INCONS));
  }

  // Keyed by views into `records`, which outlive it.
  std::unordered_map<std::string_view, std::size_t> slot_of;
  slot_of.reserve(records.size());
  package.slots_.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Decoded decoded = decode(records[i]);
    Slot slot{
        i,
        decoded.from_unicode_field ? std::optional<std::string>(decoded.exact_name) : std::nullopt,
        decoded.unicode_refused, decoded.exact_name.find('\0') != std::string_view::npos};
    auto [it, added] = slot_of.try_emplace(decoded.exact_name, package.slots_.size());
    if (added)
      package.slots_.push_back(std::move(slot));
    else
      package.slots_[it->second] = std::move(slot);
  }
  package.slots_.shrink_to_fit();
  return package;
}

Result<Contents> Package::another_reader() const {
  const std::uint64_t size = NK_TRY(nkbase::fs::file_size(contents_.file_->get()));
  // The records were checked when this package was opened.
  auto opened = open_zip(contents_.file_, size, 0);
  if (!opened) return fail(zip_code_error(opened.error()));
  Contents contents;
  contents.file_ = contents_.file_;
  contents.archive_.reset(*opened);
  return contents;
}

Result<EntryInfo> Package::info(std::size_t index) {
  const Slot& slot = slots_.at(index);
  zip_t* archive = contents_.archive_.get();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, slot.record, 0, &stat) != 0)
    return fail(zip_error(zip_get_error(archive)));
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || stat.encryption_method != ZIP_EM_NONE)
    return fail(zip_code_error(ZIP_ER_ENCRNOTSUPP));
  if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE))
    return fail(zip_code_error(ZIP_ER_COMPNOTSUPP));
  if (slot.unicode_mismatch) return fail("Unicode path extra field does not match the entry name");

  EntryInfo info;
  info.record = slot.record;
  if (slot.unicode_name) {
    info.name = *slot.unicode_name;
  } else {
    const char* name = zip_get_name(archive, slot.record, ZIP_FL_ENC_STRICT);
    if (name == nullptr) return fail(zip_error(zip_get_error(archive)));
    info.name = name;
    // libzip turns a stored NUL into a space; keep the NUL visible to the path rules.
    if (slot.stored_nul) info.name.push_back('\0');
  }
  info.is_directory = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
  info.declared_size = stat.size;

  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, slot.record, 0, &system, &attributes) != 0)
    return fail(zip_error(zip_get_error(archive)));
  info.mode = unix_mode(system, attributes);
  return info;
}

}  // namespace nkupdate::archive
