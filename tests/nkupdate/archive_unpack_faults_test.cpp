// Unpacking with each of its system calls failing in turn: a failure leaves no destination, an
// existing destination is never touched, and a run that succeeds holds the whole tree.

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/fault_sweep.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/raw_zip.h"
#include "kit/temp_dir.h"
#include "nkupdate/archive.h"

namespace archive_unpack_faults_test {
namespace {

struct Row {
  std::string what;
  bool parent_exists;
  bool destination_exists = false;
  // With several, the failing call may be any thread's: the workers' calls count with the
  // calling thread's, and so does each worker's start.
  unsigned workers = 1;
  // EEXIST stands for a file system that folds two entries' names into one file: the later entry
  // replaces the earlier's file, with three workers too, which meet it in no fixed order.
  std::vector<int> errors = nktest::kSweepErrors;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class UnpackFaults : public ::testing::TestWithParam<Row> {
 protected:
  std::string package() const { return dir_.join("release.zip"); }
  std::string parent() const { return dir_.join("work/stage"); }
  std::string destination() const { return parent() + "/NkDeskLink.app"; }

  nktest::TempDir dir_;
};

TEST_P(UnpackFaults, FailureRemovesTheDestination) {
  const Row& row = GetParam();
  nktest::RawEntry program = nktest::raw_file("payload/Contents/MacOS/norvak-desk", "binary");
  program.external_attributes = nktest::unix_attributes(0100755);
  nktest::RawEntry deflated =
      nktest::raw_file("payload/Contents/Resources/big.txt", std::string(30000, 'b'));
  deflated.method = 8;
  nktest::RawEntry folder = nktest::raw_file("payload/Contents/Frameworks/", "");
  folder.external_attributes = nktest::unix_attributes(040755);
  const std::vector<nktest::RawEntry> entries = {
      nktest::raw_file("payload/Contents/Info.plist", "plist"), program, deflated, folder};
  nktest::write_raw_zip(package(), entries);
  nkupdate::manifest::Release release;
  release.unpacked_size = 5 + 6 + 30000;

  nktest::FaultSweep sweep;
  sweep.errors = row.errors;
  sweep.prepare = [&] {
    std::filesystem::remove_all(dir_.join("work"));
    if (row.parent_exists) std::filesystem::create_directories(parent());
    if (row.destination_exists) {
      std::filesystem::create_directories(destination());
      nktest::write_file(destination() + "/keep", "mine");
    }
  };
  sweep.operation = [&] {
    return nkupdate::archive::unpack(package(), destination(), release, {}, {row.workers});
  };
  sweep.check = [&](const nktest::FaultRun& run) {
    if (row.destination_exists) {
      EXPECT_FALSE(run.result);
      EXPECT_EQ(nktest::names_in(destination()), std::vector<std::string>{"keep"});
      EXPECT_EQ(nktest::content_of(destination() + "/keep"), "mine");
      return;
    }
    if (!run.result) {
      EXPECT_FALSE(nktest::exists(destination())) << run.result.error().full_text();
      return;
    }
    EXPECT_EQ(nktest::mode_of(destination()), 0700u);
    EXPECT_EQ(nktest::content_of(destination() + "/Contents/Info.plist"), "plist");
    EXPECT_EQ(nktest::mode_of(destination() + "/Contents/MacOS/norvak-desk"), 0755u);
    EXPECT_EQ(nktest::content_of(destination() + "/Contents/Resources/big.txt"),
              std::string(30000, 'b'));
    EXPECT_TRUE(nktest::exists(destination() + "/Contents/Frameworks"));
  };
  sweep.untouched_succeeds = !row.destination_exists;
  const long calls = nktest::run_sweep(sweep);
  if (!row.destination_exists) {
    EXPECT_GT(calls, 15);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, UnpackFaults,
    ::testing::Values(Row{"into an existing directory", true},
                      Row{"with its parent missing", false},
                      Row{"over an existing destination", true, true},
                      Row{"with three workers", true, false, 3},
                      Row{"a name already taken", true, false, 1, {EEXIST}},
                      Row{"a name already taken, three workers", true, false, 3, {EEXIST}}),
    nktest::RowName());

}  // namespace
}  // namespace archive_unpack_faults_test
