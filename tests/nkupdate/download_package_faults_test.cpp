// The package file's side of a download with each of its system calls failing in turn: what a
// failure keeps is what was there before, or a part of the package no longer than its size;
// the next download completes it.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs_faults.h"

#include "kit/fault_sweep.h"
#include "kit/file_facts.h"
#include "kit/https_server.h"
#include "kit/param_names.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkbase/digest.h"
#include "nkupdate/download.h"

namespace download_package_faults_test {
namespace {

constexpr const char* kPath = "/releases/1.4.0/release.zip";

std::string package_bytes(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return data;
}

struct Row {
  std::string what;
  // What the file holds before, as a function of the package; absent when nullopt.
  std::optional<std::string> (*held)(const std::string& package);
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class PackageFixture : public ::testing::Test {
 protected:
  PackageFixture() : content_(package_bytes(150'000)) {
    release_ = nktest::valid_release();
    release_.url = server_.url(kPath);
    release_.size = content_.size();
    release_.sha256 = nkbase::digest::sha256_hex(content_);
    server_.on(kPath, nktest::serve_ranges(content_));
  }

  nkupdate::Result<void> fetch() {
    return nkupdate::download::fetch_package(release_, path_, server_.agent_options());
  }

  nktest::HttpsServer server_;
  nktest::TempDir dir_;
  std::string path_ = dir_.join("release.zip");
  std::string content_;
  nkupdate::manifest::Release release_;
};

class PackageFaults : public PackageFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(PackageFaults, FailureKeepsNoMoreThanAPartOfThePackage) {
  const std::optional<std::string> before = GetParam().held(content_);
  nktest::FaultSweep sweep;
  sweep.prepare = [&] {
    std::filesystem::remove(path_);
    if (before) nktest::write_file(path_, *before);
  };
  sweep.operation = [&] { return fetch(); };
  sweep.check = [&](const nktest::FaultRun& run) {
    const auto now = nktest::content_of(path_);
    if (run.result) {
      EXPECT_EQ(now, content_);
    } else if (now && now != before) {
      EXPECT_LE(now->size(), content_.size());
      EXPECT_EQ(*now, content_.substr(0, now->size())) << "not a part of the package";
    }
    auto again = fetch();
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_EQ(nktest::content_of(path_), content_);
  };
  EXPECT_GT(nktest::run_sweep(sweep), 5);
}

// The flush runs beside the check of a package that fails it: a failed flush keeps the whole
// package whatever the check found, and the check's verdict deletes it (unless the removal, the
// last call, is the one that fails). With no thread to be had the flush runs first, in a fixed
// order of calls, so the sweep surely fails it once per errno; beside the check it fails wherever
// the threads' calls happen to interleave.
TEST_F(PackageFixture, AFailedFlushKeepsThePackageTheCheckWouldDelete) {
  release_.sha256 = nkbase::digest::sha256_hex("another package");
  for (long threads : {0, 1}) {
    SCOPED_TRACE(threads == 0 ? "flush first" : "flush beside the check");
    struct Seen {
      long nth;
      bool verdict;
      bool kept;
    };
    std::vector<Seen> seen;
    nktest::FaultSweep sweep;
    sweep.untouched_succeeds = false;
    sweep.prepare = [&] { std::filesystem::remove(path_); };
    sweep.operation = [&] {
      nkbase::fs::seam::ThreadLimit limit(threads);
      return fetch();
    };
    sweep.check = [&](const nktest::FaultRun& run) {
      ASSERT_FALSE(run.result);
      seen.push_back({run.nth, run.result.error().message() == "更新包校验失败，请重新下载",
                      nktest::content_of(path_) == content_});
    };
    const long calls = nktest::run_sweep(sweep);
    long flush_failures = 0;
    for (const Seen& run : seen) {
      if (run.verdict) {
        EXPECT_TRUE(!run.kept || run.nth == calls) << "call " << run.nth;
      } else if (run.kept) {
        ++flush_failures;
      }
    }
    if (threads == 0) {
      EXPECT_EQ(flush_failures, static_cast<long>(nktest::kSweepErrors.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, PackageFaults,
    ::testing::Values(
        Row{"nothing held",
            [](const std::string&) -> std::optional<std::string> { return std::nullopt; }},
        Row{"a part held",
            [](const std::string& p) -> std::optional<std::string> { return p.substr(0, 70'000); }},
        Row{"more than the size held",
            [](const std::string& p) -> std::optional<std::string> {
              return std::string(p.size() + 100, 'z');
            }},
        Row{"the whole package held",
            [](const std::string& p) -> std::optional<std::string> { return p; }}),
    nktest::RowName());

}  // namespace
}  // namespace download_package_faults_test
