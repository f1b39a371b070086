#pragma once

// The update-transaction record, stored as "transaction.json" and, checksummed, appended to
// "journal.jsonl" in the updates directory. Shared with the application's own updater, so both
// files are fixed to the byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nkupdate/error.h"
#include "nkupdate/manifest.h"
#include "nkupdate/store.h"

namespace nkupdate::transaction {

// Where an update stands; written as the snake-case names, in this order.
enum class Phase {
  ready,
  cancelled,
  snapshotting,
  applying,
  trial,
  committed,
  rolling_back,
  rolled_back,
  recovery_required,
};

// The JSON name of `phase`.
std::string_view phase_name(Phase phase);

// Two flags the application's updater keeps with an update; carried unchanged.
struct Pauses {
  bool capture = false;
  bool sends = false;
  bool operator==(const Pauses&) const = default;
};

// Longest "complete.json" read; the record holds two flags.
inline constexpr std::size_t kSnapshotRecordLimit = 64 * 1024;

// A data snapshot's "complete.json".
struct Snapshot {
  bool db = false;
  bool config = false;
  bool operator==(const Snapshot&) const = default;
};

// One journal line: a record's compact text and its SHA-256 (64 lowercase hex digits).
struct JournalEntry {
  std::string payload;
  std::string sha256;
  bool operator==(const JournalEntry&) const = default;
};

// One update. Members in the order they are written.
struct Transaction {
  std::uint32_t format = 1;
  std::string id;
  Phase phase = Phase::ready;
  manifest::Release release;
  std::string install;
  std::string previous;
  std::string candidate;
  std::string snapshot;
  std::string nonce;
  Pauses pauses;
  std::optional<std::string> error;

  // Appends a journal entry (repairing a torn last line first), flushes it, then replaces
  // "transaction.json" through store::atomic_write. A path that is not UTF-8 fails with the JSON
  // writer's error before any file is touched; a journal failure is the system's error with
  // "transaction.json" left as it was; a failing atomic write returns its error while the
  // journal already holds the new record.
  Result<void> save(const store::Layout& layout) const;

  bool operator==(const Transaction&) const = default;
};

// The current record of `layout`, checked, or nullopt when there is none. Only reads; takes no
// lock. "transaction.json" counts as unreadable when it is not a regular file or holds more than
// 1 MiB; a journal line, at 256 KiB. Fails with the system's error when the journal cannot be
// opened or read (nkbase::fs::not_a_regular_file when it is no regular file), with
// "更新事务与恢复日志都损坏，请使用官方安装包修复" when "transaction.json" exists but neither file
// holds a usable record, or with the message of the first check the chosen record fails.
Result<std::optional<Transaction>> load(const store::Layout& layout);

// Rolls back the unfinished update `transaction` (its `phase` and `error` change in place; the
// reason becomes `error`): the snapshot's data when "complete.json" is there, the previous
// bundle when it is kept, `failedBuilds`, the record, and the recovery agent. Fails with
// "已提交的更新不可覆盖为旧数据快照" on a committed update, changing nothing; with the error of the
// first save, returned at once; or, after "recovery_required" has been saved as far as possible,
// with the error of the step that failed ("runtime.lock" busy, the snapshot unreadable or its
// database damaged ("数据库快照损坏"), "恢复暂存目录冲突", "上一版本不存在", a file operation).
// A snapshot file that is not regular, a "complete.json" over kSnapshotRecordLimit bytes and an
// exception thrown by any step (an allocation failure) take the same failure path.
// Work done before a failure stays done, no bundle is ever deleted, and running it again after
// any interruption finishes the job. The caller must not hold "runtime.lock".
Result<void> rollback(const store::Layout& layout, Transaction& transaction,
                      std::string_view reason);

// The sibling of `install` named ".ZereduZeri-<kind>-<id>.app". Fails with "安装路径没有父目录"
// when `install` has no parent.
Result<std::string> sibling_bundle_path(std::string_view install, std::string_view kind,
                                        std::string_view id);

// The two written forms. Fail with the JSON writer's error when a text is not UTF-8.
Result<std::string> compact_text(const Transaction& record);
Result<std::string> pretty_text(const Transaction& record);
Result<std::string> compact_text(const JournalEntry& entry);
Result<std::string> compact_text(const Snapshot& snapshot);
Result<std::string> pretty_text(const Snapshot& snapshot);

// Readers of either form: unknown members skipped (the release keeps its own strict rules), the
// positional array form accepted. Fail with the JSON reader's error.
Result<Transaction> parse_transaction(std::string_view text);
Result<JournalEntry> parse_journal_entry(std::string_view text);
Result<Snapshot> parse_snapshot(std::string_view text);

}  // namespace nkupdate::transaction
