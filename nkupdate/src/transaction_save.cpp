#include <fcntl.h>

#include "nkbase/digest.h"
#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkupdate/store.h"
#include "nkupdate/transaction.h"
#include "transaction_journal.h"

namespace nkupdate::transaction {
namespace {

// Appends `line` to the journal after cutting off a torn tail, and flushes it.
Result<void> append_to_journal(const std::string& path, std::string_view line) {
  auto journal = NK_TRY(nkbase::fs::open_regular(path, O_RDWR | O_APPEND | O_CREAT, 0666));
  NK_TRY(journal::repair_tail(journal.get()));
  NK_TRY(nkbase::fs::write_all(journal.get(), std::as_bytes(std::span(line.data(), line.size()))));
  return nkbase::fs::full_sync(journal.get());
}

}  // namespace

Result<void> Transaction::save(const store::Layout& layout) const {
  // Both texts exist before any file is touched, so a path that is not UTF-8 changes nothing.
  const std::string compact = NK_TRY(compact_text(*this));
  const std::string pretty = NK_TRY(pretty_text(*this));
  std::string digest = nkbase::digest::sha256_hex(compact);
  if (digest.empty()) return fail("SHA-256 failed");
  std::string line = NK_TRY(compact_text(JournalEntry{compact, std::move(digest)}));
  line += '\n';

  NK_TRY(append_to_journal(nkbase::paths::join(layout.updates, "journal.jsonl"), line));
  // The first save creates the journal; its name must be durable before the record relies on it.
  NK_TRY(store::sync_dir(layout.updates));
  return store::atomic_write(nkbase::paths::join(layout.updates, "transaction.json"), pretty);
}

}  // namespace nkupdate::transaction
