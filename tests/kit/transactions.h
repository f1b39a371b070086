#pragma once

#include <string>

#include "nkupdate/store.h"
#include "nkupdate/transaction.h"

namespace nktest {

// A record that passes every load check for `layout`: id and nonce `nonce` (64 hex digits), a
// valid release, bundle `install` with its two siblings, and the snapshot under `layout`.
nkupdate::transaction::Transaction valid_transaction(
    const nkupdate::store::Layout& layout,
    const std::string& install = "/Users/u/Applications/NorvakAI助手.app",
    const std::string& nonce = std::string(32, 'a') + std::string(32, '7'));

// Sets `install` and recomputes `previous` and `candidate` from it.
void move_install(nkupdate::transaction::Transaction& record, const std::string& install);

}  // namespace nktest
