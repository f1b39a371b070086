// A whole journal read through `load` from a temporary layout. The first byte chooses the form:
// bit 0 clear, the rest is the journal file as is (framing, torn and overlong lines, entries);
// bit 0 set, each remaining line is a record that is written as a correctly digested entry, so
// the records behind the digest are reached ("$UPDATES" stands for the updates directory).
// Bit 1 adds a damaged "transaction.json", which the journal must then stand in for.

#include <string>

#include "fuzz_support.h"
#include "nkbase/digest.h"
#include "nkupdate/store.h"
#include "nkupdate/transaction.h"

namespace tx = nkupdate::transaction;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  nkfuzz::Workspace workspace;
  auto layout = nkupdate::store::Layout::create(workspace.join("data"));
  NKFUZZ_CHECK(layout.has_value());

  std::string journal;
  std::string_view rest = nkfuzz::as_text(data + 1, size - 1);
  if ((mode & 1) == 0) {
    journal = rest;
  } else {
    const std::string records = nkfuzz::with_updates_dir(rest, layout->updates);
    std::string_view lines = records;
    while (!lines.empty()) {
      auto [line, after] = nkfuzz::split_once(lines, '\n');
      tx::JournalEntry entry{std::string(line), nkbase::digest::sha256_hex(line)};
      // A record that is not UTF-8 has no entry; it goes in as raw bytes instead.
      if (auto text = tx::compact_text(entry))
        journal.append(*text);
      else
        journal.append(line);
      journal.push_back('\n');
      lines = after;
    }
  }
  nkfuzz::write_new_file(layout->updates + "/journal.jsonl", journal);
  if (mode & 2) nkfuzz::write_new_file(layout->updates + "/transaction.json", "{\"format\":");

  auto loaded = tx::load(*layout);
  if (loaded && *loaded) {
    auto written = tx::compact_text(**loaded);
    NKFUZZ_CHECK(written.has_value());
  }
  return 0;
}
