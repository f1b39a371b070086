#include "kit/transactions.h"

#include "kit/releases.h"

namespace nktest {

void move_install(nkupdate::transaction::Transaction& record, const std::string& install) {
  record.install = install;
  record.previous =
      nkupdate::transaction::sibling_bundle_path(install, "previous", record.id).value_or("");
  record.candidate =
      nkupdate::transaction::sibling_bundle_path(install, "candidate", record.id).value_or("");
}

nkupdate::transaction::Transaction valid_transaction(const nkupdate::store::Layout& layout,
                                                     const std::string& install,
                                                     const std::string& nonce) {
  nkupdate::transaction::Transaction record;
  record.format = 1;
  record.id = nonce;
  record.nonce = nonce;
  record.phase = nkupdate::transaction::Phase::applying;
  record.release = valid_release("build-42", "2.1.0");
  record.snapshot = layout.updates + "/snapshots/" + nonce;
  record.pauses = {true, false};
  move_install(record, install);
  return record;
}

}  // namespace nktest
