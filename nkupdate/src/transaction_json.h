#pragma once

// The JSON forms of the transaction records. Unknown members are skipped in each of them; the
// `release` inside a Transaction keeps the strict rules of its own record.

#include <type_traits>

#include "nkbase/json.h"
#include "nkupdate/transaction.h"

namespace nkupdate::transaction {

const nkbase::json::Record<Transaction>& json_record(std::type_identity<Transaction>);
const nkbase::json::Record<Pauses>& json_record(std::type_identity<Pauses>);
const nkbase::json::Record<Snapshot>& json_record(std::type_identity<Snapshot>);
const nkbase::json::Record<JournalEntry>& json_record(std::type_identity<JournalEntry>);

}  // namespace nkupdate::transaction
