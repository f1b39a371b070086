// The updater's preferences file, read through the layout from a file; what reads must save and
// read back unchanged.

#include "fuzz_support.h"
#include "nkupdate/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nkfuzz::Workspace workspace;
  auto layout = nkupdate::store::Layout::create(workspace.join("data"));
  NKFUZZ_CHECK(layout.has_value());
  nkfuzz::write_new_file(layout->updates + "/preferences.json", nkfuzz::as_text(data, size));
  auto preferences = layout->preferences();
  if (!preferences) return 0;
  NKFUZZ_CHECK(layout->save_preferences(*preferences).has_value());
  auto reread = layout->preferences();
  NKFUZZ_CHECK(reread.has_value() && *reread == *preferences);
  return 0;
}
