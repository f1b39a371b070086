// Saving a record with each of its system calls failing in turn: the record loads as the old
// state or the new one, never fails to load, and the next save lands the new state.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "kit/fault_sweep.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/temp_dir.h"
#include "kit/transactions.h"
#include "nkupdate/transaction.h"

namespace transaction_save_faults_test {
namespace {

using nkupdate::transaction::Phase;
using nkupdate::transaction::Transaction;

const std::string kFirstNonce = std::string(32, 'a') + std::string(32, '7');
const std::string kSecondNonce = std::string(32, 'b') + std::string(32, '3');

struct Row {
  std::string what;
  std::optional<Phase> old_phase;  // nothing saved before when nullopt
  Phase new_phase;
  bool new_update = false;     // the new record starts another update (another id)
  std::string torn_tail = {};  // bytes of a line cut short, after the old record's
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class SaveFaults : public ::testing::TestWithParam<Row> {
 protected:
  Transaction record(const nkupdate::store::Layout& layout, Phase phase, bool second) const {
    Transaction r = nktest::valid_transaction(layout, "/Users/u/Applications/NorvakAI助手.app",
                                              second ? kSecondNonce : kFirstNonce);
    r.phase = phase;
    return r;
  }

  nktest::TempDir dir_;
};

TEST_P(SaveFaults, RecordLoadsAsOldOrNewState) {
  const Row& row = GetParam();
  const std::string data = dir_.join("u/Norvak.app/data");
  nkupdate::store::Layout layout;
  std::optional<Transaction> old;
  Transaction next;
  nktest::FaultSweep sweep;
  sweep.prepare = [&] {
    std::filesystem::remove_all(dir_.join("u"));
    layout = *nkupdate::store::Layout::create(data);
    next = record(layout, row.new_phase, row.new_update);
    old.reset();
    if (!row.old_phase) return;
    old = record(layout, *row.old_phase, false);
    ASSERT_TRUE(old->save(layout));
    if (!row.torn_tail.empty()) {
      const std::string journal = layout.updates + "/journal.jsonl";
      nktest::write_file(journal, *nktest::content_of(journal) + row.torn_tail);
    }
  };
  sweep.operation = [&] { return next.save(layout); };
  sweep.check = [&](const nktest::FaultRun& run) {
    auto loaded = nkupdate::transaction::load(layout);
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    if (run.result) {
      EXPECT_EQ(*loaded, next);
    } else {
      EXPECT_TRUE(*loaded == old || *loaded == next);
    }
    for (const auto& name : nktest::names_in(layout.updates))
      EXPECT_FALSE(name.starts_with(".tmp")) << name;
    // Whatever the failure left, saving again lands the new state.
    auto again = next.save(layout);
    ASSERT_TRUE(again) << again.error().full_text();
    loaded = nkupdate::transaction::load(layout);
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    EXPECT_EQ(*loaded, next);
  };
  EXPECT_GT(nktest::run_sweep(sweep), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, SaveFaults,
    ::testing::Values(Row{"first save", std::nullopt, Phase::ready},
                      Row{"applying to trial", Phase::applying, Phase::trial},
                      Row{"trial to committed", Phase::trial, Phase::committed},
                      Row{"over a torn journal tail", Phase::applying, Phase::trial, false,
                          "{\"payload\":\"{\\\"format\\\":1,"},
                      Row{"a new update after a committed one", Phase::committed, Phase::ready,
                          true}),
    nktest::RowName());

}  // namespace
}  // namespace transaction_save_faults_test
