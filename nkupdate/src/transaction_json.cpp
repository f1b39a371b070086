#include "transaction_json.h"

#include <array>

#include "manifest_records.h"

namespace nkupdate::transaction {
namespace {

using nkbase::json::member;
using nkbase::json::Presence;
using nkbase::json::Unknown;

constexpr std::array<std::string_view, 9> kPhaseNames = {
    "ready",     "cancelled",    "snapshotting", "applying",          "trial",
    "committed", "rolling_back", "rolled_back",  "recovery_required",
};

nkbase::json::Field<Transaction> phase_member() {
  return nkbase::json::Field<Transaction>{
      "phase", Presence::required,
      [](const nkbase::json::Value& value, Transaction& out) -> Result<void> {
        if (!value.is_string()) return fail(nkbase::json::expected_text("a phase name", value));
        const auto& name = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
          if (kPhaseNames[i] == name) {
            out.phase = static_cast<Phase>(i);
            return {};
          }
        }
        return fail("unknown phase \"" + name + "\"");
      },
      [](const Transaction& in) { return nkbase::json::Value(std::string(phase_name(in.phase))); }};
}

template <class T>
Result<std::string> compact_of(const T& record) {
  return nkbase::json::compact(json_record(std::type_identity<T>{}).write(record));
}

template <class T>
Result<std::string> pretty_of(const T& record) {
  return nkbase::json::pretty(json_record(std::type_identity<T>{}).write(record));
}

}  // namespace

std::string_view phase_name(Phase phase) { return kPhaseNames.at(static_cast<std::size_t>(phase)); }

const nkbase::json::Record<Transaction>& json_record(std::type_identity<Transaction>) {
  static const nkbase::json::Record<Transaction> record(
      "Transaction",
      {
          member("format", &Transaction::format),
          member("id", &Transaction::id),
          phase_member(),
          member("release", &Transaction::release),
          member("install", &Transaction::install),
          member("previous", &Transaction::previous),
          member("candidate", &Transaction::candidate),
          member("snapshot", &Transaction::snapshot),
          member("nonce", &Transaction::nonce),
          member("pauses", &Transaction::pauses),
          member("error", &Transaction::error, Presence::optional),
      },
      Unknown::skip);
  return record;
}

const nkbase::json::Record<Pauses>& json_record(std::type_identity<Pauses>) {
  static const nkbase::json::Record<Pauses> record(
      "Pauses", {member("capture", &Pauses::capture), member("sends", &Pauses::sends)},
      Unknown::skip);
  return record;
}

const nkbase::json::Record<Snapshot>& json_record(std::type_identity<Snapshot>) {
  static const nkbase::json::Record<Snapshot> record(
      "Snapshot", {member("db", &Snapshot::db), member("config", &Snapshot::config)},
      Unknown::skip);
  return record;
}

const nkbase::json::Record<JournalEntry>& json_record(std::type_identity<JournalEntry>) {
  static const nkbase::json::Record<JournalEntry> record(
      "JournalEntry",
      {member("payload", &JournalEntry::payload), member("sha256", &JournalEntry::sha256)},
      Unknown::skip);
  return record;
}

Result<std::string> compact_text(const Transaction& record) { return compact_of(record); }
Result<std::string> pretty_text(const Transaction& record) { return pretty_of(record); }
Result<std::string> compact_text(const JournalEntry& entry) { return compact_of(entry); }
Result<std::string> compact_text(const Snapshot& snapshot) { return compact_of(snapshot); }
Result<std::string> pretty_text(const Snapshot& snapshot) { return pretty_of(snapshot); }

Result<Transaction> parse_transaction(std::string_view text) {
  return json_record(std::type_identity<Transaction>{}).parse(text);
}
Result<JournalEntry> parse_journal_entry(std::string_view text) {
  return json_record(std::type_identity<JournalEntry>{}).parse(text);
}
Result<Snapshot> parse_snapshot(std::string_view text) {
  return json_record(std::type_identity<Snapshot>{}).parse(text);
}

}  // namespace nkupdate::transaction
