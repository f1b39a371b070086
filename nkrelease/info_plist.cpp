#include "nkrelease/info_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "nkbase/fs.h"
#include "nkrelease/concerning.h"

namespace nkrelease {
namespace {

// Property lists of real bundles are small; a larger file is not one.
constexpr std::size_t kMaxPlistSize = 4 << 20;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

nkupdate::Result<std::string> short_version(const std::string& text) {
  plist_t parsed = nullptr;
  const auto length = static_cast<std::uint32_t>(text.size());
  // Through the two format readers, whose signatures agree across libplist releases.
  if (plist_is_binary(text.data(), length))
    plist_from_bin(text.data(), length, &parsed);
  else
    plist_from_xml(text.data(), length, &parsed);
  std::unique_ptr<void, PlistFree> root(parsed);
  if (!root || plist_get_node_type(parsed) != PLIST_DICT)
    return nkupdate::fail("not a property list");
  plist_t item = plist_dict_get_item(parsed, "CFBundleShortVersionString");
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING)
    return nkupdate::fail("no CFBundleShortVersionString text");
  char* value = nullptr;
  plist_get_string_val(item, &value);
  std::unique_ptr<char, decltype(&std::free)> owned(value, &std::free);
  if (!owned) return nkupdate::fail("no CFBundleShortVersionString text");
  return std::string(owned.get());
}

}  // namespace

nkupdate::Result<std::string> bundle_version(const std::string& bundle) {
  const std::string path = bundle + "/Contents/Info.plist";
  return concerning(path, [&]() -> nkupdate::Result<std::string> {
    return short_version(NK_TRY(nkbase::fs::read_whole_file(path, kMaxPlistSize)));
  }());
}

}  // namespace nkrelease
