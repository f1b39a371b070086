// The transaction record as the in-app updater leaves it: "transaction.json" read through
// `load` from a temporary layout ("$UPDATES" in the input stands for its updates directory).
// A record that loads must survive its own written form.

#include "fuzz_support.h"
#include "nkupdate/store.h"
#include "nkupdate/transaction.h"

namespace tx = nkupdate::transaction;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nkfuzz::Workspace workspace;
  auto layout = nkupdate::store::Layout::create(workspace.join("data"));
  NKFUZZ_CHECK(layout.has_value());
  const std::string text = nkfuzz::with_updates_dir(nkfuzz::as_text(data, size), layout->updates);
  nkfuzz::write_new_file(layout->updates + "/transaction.json", text);

  auto loaded = tx::load(*layout);
  if (!loaded || !*loaded) return 0;
  auto parsed = tx::parse_transaction(text);
  NKFUZZ_CHECK(parsed.has_value() && *parsed == **loaded);
  auto written = tx::pretty_text(**loaded);
  NKFUZZ_CHECK(written.has_value());
  auto reread = tx::parse_transaction(*written);
  NKFUZZ_CHECK(reread.has_value() && *reread == **loaded);
  return 0;
}
