#include "nkrelease/package.h"

#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "nkbase/digest.h"
#include "nkrelease/bundle_files.h"
#include "nkrelease/concerning.h"
#include "nkrelease/stop_signals.h"

namespace nkrelease {
namespace {

// 2000-01-01 12:00 UTC: within the ZIP format's years in every time zone.
constexpr std::time_t kEntryTime = 946'728'000;

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Writing a large package takes a while; a stop asked for meanwhile ends it, and the ZIP writer
// removes the partial file.
int stop_asked(zip_t*, void*) { return stop_requested() ? 1 : 0; }

nkupdate::Error zip_failure(zip_t* archive) {
  return nkupdate::Error(zip_error_strerror(zip_get_error(archive)));
}

nkupdate::Result<void> add_item(zip_t* archive, const std::string& bundle, const BundleItem& item) {
  const std::string name = "payload/" + item.relative + (item.is_directory ? "/" : "");
  zip_int64_t index = -1;
  mode_t type = S_IFDIR;
  if (item.is_directory) {
    index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    type = S_IFREG;
    zip_source_t* source = zip_source_file(archive, (bundle + "/" + item.relative).c_str(), 0, -1);
    if (source == nullptr) return nkupdate::fail(zip_failure(archive));
    index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return nkupdate::fail(zip_failure(archive));
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
      return nkupdate::fail(zip_failure(archive));
  }
  if (index < 0) return nkupdate::fail(zip_failure(archive));
  // One fixed time for every entry, so a bundle always packs to the same bytes: publishing it
  // again leaves its package, and every cached copy of it, valid.
  if (zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kEntryTime, 0) != 0)
    return nkupdate::fail(zip_failure(archive));
  const zip_uint32_t attributes = static_cast<zip_uint32_t>(type | item.mode) << 16;
  if (zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       attributes) != 0)
    return nkupdate::fail(zip_failure(archive));
  return {};
}

nkupdate::Result<PackageInfo> write_package(const std::string& bundle,
                                            const std::vector<BundleItem>& items,
                                            const std::string& out) {
  int code = 0;
  std::unique_ptr<zip_t, ZipDiscard> archive(
      zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    nkupdate::Error failure(zip_error_strerror(&error));
    zip_error_fini(&error);
    return nkupdate::fail(failure);
  }
  zip_register_cancel_callback_with_state(archive.get(), stop_asked, nullptr, nullptr);
  PackageInfo info;
  for (const auto& item : items) {
    NK_TRY(add_item(archive.get(), bundle, item));
    if (!item.is_directory) {
      std::error_code ec;
      info.unpacked_size += std::filesystem::file_size(bundle + "/" + item.relative, ec);
      if (ec) return nkupdate::fail(nkupdate::Error::from_errno(ec.value()));
    }
  }
  if (zip_close(archive.get()) != 0) return nkupdate::fail(zip_failure(archive.get()));
  archive.release();  // zip_close freed it

  std::error_code ec;
  info.size = std::filesystem::file_size(out, ec);
  if (ec) return nkupdate::fail(nkupdate::Error::from_errno(ec.value()));
  info.sha256 = NK_TRY(nkbase::digest::sha256_file_hex(out));
  return info;
}

}  // namespace

nkupdate::Result<PackageInfo> build_package(const std::string& bundle, const std::string& out) {
  auto items = NK_TRY(list_bundle(bundle));
  return concerning(out, write_package(bundle, items, out));
}

}  // namespace nkrelease
