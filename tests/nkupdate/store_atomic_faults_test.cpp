// Whole-file replacement with each of its system calls failing in turn: the target holds either
// its old content (or stays absent) or the new one, and no temporary file is left behind.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "kit/fault_sweep.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/temp_dir.h"
#include "nkupdate/store.h"

namespace store_atomic_faults_test {
namespace {

struct Row {
  std::string what;
  bool copy;                       // atomic_copy from a source file, else atomic_write
  std::optional<std::string> old;  // the target before, absent when nullopt
  bool parent_exists = true;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class AtomicReplaceFaults : public ::testing::TestWithParam<Row> {
 protected:
  std::string parent() const { return dir_.join("work/updates"); }
  std::string target() const { return parent() + "/transaction.json"; }
  std::string source() const { return dir_.join("source"); }

  nktest::TempDir dir_;
  // Several reads and writes for the copy.
  const std::string next_ = std::string(20000, 'n') + "end";
};

TEST_P(AtomicReplaceFaults, TargetIsOldOrNewAndNoTemporaryFileRemains) {
  const Row& row = GetParam();
  nktest::write_file(source(), next_);
  nktest::FaultSweep sweep;
  sweep.prepare = [&] {
    std::filesystem::remove_all(dir_.join("work"));
    if (!row.parent_exists) return;
    std::filesystem::create_directories(parent());
    if (row.old) nktest::write_file(target(), *row.old, 0644);
  };
  sweep.operation = [&] {
    return row.copy ? nkupdate::store::atomic_copy(source(), target())
                    : nkupdate::store::atomic_write(target(), next_);
  };
  sweep.check = [&](const nktest::FaultRun& run) {
    const auto now = nktest::content_of(target());
    if (run.result) {
      EXPECT_EQ(now, next_);
      EXPECT_EQ(nktest::mode_of(target()), 0600u);
    } else {
      // The directory flush after the rename may fail with the new content in place.
      EXPECT_TRUE(now == row.old || now == next_) << now.value_or("<absent>");
    }
    for (const auto& name : nktest::names_in(parent()))
      EXPECT_FALSE(name.starts_with(".tmp")) << name;
    EXPECT_EQ(nktest::content_of(source()), next_);
  };
  EXPECT_GT(nktest::run_sweep(sweep), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, AtomicReplaceFaults,
    ::testing::Values(Row{"write over an old target", false, "old"},
                      Row{"write a first target", false, std::nullopt},
                      Row{"write into a missing directory", false, std::nullopt, false},
                      Row{"copy over an old target", true, "old"},
                      Row{"copy into a missing directory", true, std::nullopt, false}),
    nktest::RowName());

}  // namespace
}  // namespace store_atomic_faults_test
