// The JSON reader and every record read from it: a document that reads must be written and read
// back to the same value, and a record that reads must survive its own written forms.

#include <string>

#include "fuzz_support.h"
#include "nkbase/json.h"
#include "nkupdate/manifest.h"
#include "nkupdate/transaction.h"

namespace json = nkbase::json;
namespace mf = nkupdate::manifest;
namespace tx = nkupdate::transaction;

namespace {

template <class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  auto record = parse(text);
  if (!record) return;
  auto written = write(*record);
  NKFUZZ_CHECK(written.has_value());
  auto reread = parse(*written);
  NKFUZZ_CHECK(reread.has_value() && *reread == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = nkfuzz::as_text(data, size);
  auto value = json::parse(text);
  if (!value) return 0;

  auto compact = json::compact(*value);
  auto pretty = json::pretty(*value);
  NKFUZZ_CHECK(compact.has_value() && pretty.has_value());
  for (const std::string* form : {&*compact, &*pretty}) {
    auto reread = json::parse(*form);
    NKFUZZ_CHECK(reread.has_value());
    auto again = json::compact(*reread);
    NKFUZZ_CHECK(again.has_value() && *again == *compact);
  }

  round_trip(text, tx::parse_transaction,
             [](const tx::Transaction& r) { return tx::compact_text(r); });
  round_trip(text, tx::parse_transaction,
             [](const tx::Transaction& r) { return tx::pretty_text(r); });
  round_trip(text, tx::parse_journal_entry,
             [](const tx::JournalEntry& r) { return tx::compact_text(r); });
  round_trip(text, tx::parse_snapshot, [](const tx::Snapshot& r) { return tx::pretty_text(r); });
  (void)mf::parse_manifest(text);
  (void)mf::parse_envelope(text);
  return 0;
}
