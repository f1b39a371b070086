#include "nkrelease/seal.h"

#include <fcntl.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>

#include "nkbase/digest.h"
#include "nkbase/fs.h"
#include "nkbase/json.h"
#include "nkrelease/bundle_files.h"
#include "nkrelease/concerning.h"

namespace nkrelease {

nkupdate::Result<void> write_seal(const std::string& bundle, const std::string& identifier) {
  // Sealing a path that is not there would make a "bundle" of a lone seal.
  NK_TRY(require_directory(bundle));
  const std::string seal_path = bundle + "/" + kSealPath;
  NK_TRY(concerning(bundle, nkbase::fs::create_directories(bundle + "/Contents/_CodeSignature")));
  auto items = NK_TRY(list_bundle(bundle));
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& item : items) {
    if (item.is_directory || item.relative == kSealPath) continue;
    const std::string file = bundle + "/" + item.relative;
    files[item.relative] = NK_TRY(concerning(file, nkbase::digest::sha256_file_hex(file)));
  }
  nlohmann::ordered_json seal;
  seal["identifier"] = identifier;
  seal["files"] = std::move(files);
  const std::string text = NK_TRY(nkbase::json::pretty(seal)) + "\n";
  return concerning(seal_path, [&]() -> nkupdate::Result<void> {
    auto out = NK_TRY(nkbase::fs::Fd::open(seal_path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    return nkbase::fs::write_all(out.get(), std::as_bytes(std::span(text)));
  }());
}

}  // namespace nkrelease
