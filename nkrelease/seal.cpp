#include "nkrelease/seal.h"

#include <fcntl.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>

#include "nkbase/digest.h"
#include "nkbase/fs.h"
#include "nkrelease/bundle_files.h"

namespace nkrelease {

nkupdate::Result<void> write_seal(const std::string& bundle, const std::string& identifier) {
  const std::string seal_path = bundle + "/" + kSealPath;
  NK_TRY(nkupdate::fs::create_directories(bundle + "/Contents/_CodeSignature"));
  auto items = NK_TRY(list_bundle(bundle));
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& item : items) {
    if (item.is_directory || item.relative == kSealPath) continue;
    files[item.relative] = NK_TRY(nkupdate::digest::sha256_file_hex(bundle + "/" + item.relative));
  }
  nlohmann::ordered_json seal;
  seal["identifier"] = identifier;
  seal["files"] = std::move(files);
  const std::string text = seal.dump(2) + "\n";
  auto out = NK_TRY(nkupdate::fs::Fd::open(seal_path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  NK_TRY(nkupdate::fs::write_all(out.get(), std::as_bytes(std::span(text))));
  return {};
}

}  // namespace nkrelease
