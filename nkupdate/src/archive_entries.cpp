#include "archive_entries.h"

#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "archive_zip_directory.h"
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

// What one raw record means: the name libzip settled on and whether its Unicode path field is
// usable. libzip takes the field only when its CRC matches and its text is UTF-8.
struct Decoded {
  std::string exact_name;
  // What zip_get_name returns: libzip reads a stored NUL as a space, and its C string stops at
  // a NUL of the Unicode path field.
  std::string libzip_name;
  std::optional<std::string> unicode_name;
  bool unicode_refused = false;
};

Decoded decode(const RawRecord& record) {
  Decoded decoded{record.name, record.name, std::nullopt, false};
  std::replace(decoded.libzip_name.begin(), decoded.libzip_name.end(), '\0', ' ');
  if (!record.unicode_path) return decoded;
  const auto& field = *record.unicode_path;
  if (field.name_crc != crc32_of(record.name) || !nkbase::text::check_utf8(field.utf8)) {
    decoded.unicode_refused = true;
    return decoded;
  }
  decoded.exact_name = field.utf8;
  decoded.libzip_name = field.utf8.substr(0, field.utf8.find('\0'));
  decoded.unicode_name = field.utf8;
  return decoded;
}

bool same_as_libzip(zip_t* archive, zip_uint64_t index, const Decoded& decoded) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  return name != nullptr && name == decoded.libzip_name;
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

Result<Package> Package::open(const std::string& path) {
  auto file = NK_TRY(nkbase::fs::Fd::open(path, O_RDONLY));
  auto raw = NK_TRY(nkbase::fs::Fd::duplicate(file.get()));

  // Local headers must agree with the central directory: two readers must never see two
  // different archives in one file.
  int code = 0;
  zip_t* opened = zip_fdopen(file.get(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (opened == nullptr && code == ZIP_ER_EXISTS) {
    // A name recorded twice. libzip refuses that only after its consistency check has passed;
    // such an archive is read without the check, keeping one entry per name.
    opened = zip_fdopen(file.get(), ZIP_RDONLY, &code);
  }
  if (opened == nullptr) return fail(zip_code_error(code));
  file.release();  // libzip owns and closes it now
  Package package;
  package.archive_.reset(opened);

  const zip_int64_t total = zip_get_num_entries(opened, 0);
  std::vector<RawRecord> records;
  std::vector<Decoded> decoded;
  for (std::size_t candidate = 0;; ++candidate) {
    if (candidate == kMaxEndCandidates) return fail(zip_code_error(ZIP_ER_INCONS));
    auto found = NK_TRY(read_raw_records(raw.get(), candidate));
    if (!found || found->size() != static_cast<std::uint64_t>(total)) continue;
    records = std::move(*found);
    decoded.clear();
    decoded.reserve(records.size());
    bool same = true;
    for (std::size_t i = 0; same && i < records.size(); ++i) {
      decoded.push_back(decode(records[i]));
      same = same_as_libzip(opened, i, decoded.back());
    }
    if (same) break;
  }
  for (const auto& record : records) {
    if (!NK_TRY(local_flags_match(raw.get(), record))) return fail(zip_code_error(ZIP_ER_INCONS));
  }

  std::unordered_map<std::string, std::size_t> slot_of;
  slot_of.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    Slot slot{i, std::move(decoded[i].unicode_name), decoded[i].unicode_refused,
              decoded[i].exact_name.find('\0') != std::string::npos};
    auto [it, added] = slot_of.try_emplace(std::move(decoded[i].exact_name), package.slots_.size());
    if (added)
      package.slots_.push_back(std::move(slot));
    else
      package.slots_[it->second] = std::move(slot);
  }
  return package;
}

Result<Entry> Package::entry(std::size_t index) {
  const Slot& slot = slots_.at(index);
  zip_t* archive = archive_.get();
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

  Entry entry;
  if (slot.unicode_name) {
    entry.name_ = *slot.unicode_name;
  } else {
    const char* name = zip_get_name(archive, slot.record, ZIP_FL_ENC_STRICT);
    if (name == nullptr) return fail(zip_error(zip_get_error(archive)));
    entry.name_ = name;
    // libzip turns a stored NUL into a space; keep the NUL visible to the path rules.
    if (slot.stored_nul) entry.name_.push_back('\0');
  }
  entry.is_directory_ =
      !entry.name_.empty() && (entry.name_.back() == '/' || entry.name_.back() == '\\');
  entry.declared_size_ = stat.size;

  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, slot.record, 0, &system, &attributes) != 0)
    return fail(zip_error(zip_get_error(archive)));
  entry.mode_ = unix_mode(system, attributes);

  entry.file_.reset(zip_fopen_index(archive, slot.record, 0));
  if (!entry.file_) return fail(zip_error(zip_get_error(archive)));
  return entry;
}

}  // namespace nkupdate::archive
