// What the library reports while it downloads, checks and unpacks a package: every phase in
// order, each one's count never going back and ending at its total, and few reports however
// large the package.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "kit/bundle_builder.h"
#include "kit/file_facts.h"
#include "kit/https_server.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkbase/digest.h"
#include "nkupdate/archive.h"
#include "nkupdate/download.h"
#include "nkupdate/progress.h"

namespace progress_test {
namespace {

using nkupdate::progress::Phase;
using nkupdate::progress::Report;

constexpr const char* kPath = "/releases/release.zip";

// Phases in the order first heard, and each phase's reports.
struct Heard {
  std::vector<Phase> order;
  std::map<Phase, std::vector<Report>> reports;

  nkupdate::progress::Callback callback() {
    return [this](const Report& report) {
      if (order.empty() || order.back() != report.phase) order.push_back(report.phase);
      reports[report.phase].push_back(report);
    };
  }
};

// Within one phase: one total, counts that never go back, the last at the total.
void expect_counts_up_to_total(const std::vector<Report>& reports, std::uint64_t total) {
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, total) << "report " << i;
    if (i > 0) {
      EXPECT_GE(reports[i].done, reports[i - 1].done) << "report " << i;
      EXPECT_GE(reports[i].files, reports[i - 1].files) << "report " << i;
    }
  }
  EXPECT_EQ(reports.back().done, total);
  // A 256th of the total at a time, plus the first and the last.
  EXPECT_LE(reports.size(), 258u);
}

std::string package_bytes(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return data;
}

struct FetchCase {
  const char* name;
  std::size_t held;  // bytes already in the file before the run
};

class FetchProgress : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchProgress, DownloadFlushVerifyInOrderEachUpToItsTotal) {
  nktest::HttpsServer server;
  nktest::TempDir dir;
  // Large enough for many body pieces and more reports than the throttle lets through.
  const std::string content = package_bytes(3 * 1024 * 1024 + 17);
  auto release = nktest::valid_release();
  release.url = server.url(kPath);
  release.size = content.size();
  release.sha256 = nkbase::digest::sha256_hex(content);
  server.on(kPath, nktest::serve_ranges(content));
  const std::string path = dir.join("release.zip");
  if (GetParam().held > 0) nktest::write_file(path, content.substr(0, GetParam().held));

  Heard heard;
  auto fetched =
      nkupdate::download::fetch_package(release, path, server.agent_options(), heard.callback());
  ASSERT_TRUE(fetched) << fetched.error().full_text();

  EXPECT_EQ(heard.order, (std::vector<Phase>{Phase::download, Phase::flush, Phase::verify}));
  const auto& download = heard.reports[Phase::download];
  expect_counts_up_to_total(download, content.size());
  EXPECT_EQ(download.front().done, GetParam().held);
  EXPECT_GT(download.size(), 2u) << "nothing reported while the body arrived";
  // The flush runs beside the check: only its start is told.
  EXPECT_EQ(heard.reports[Phase::flush].size(), 1u);
  expect_counts_up_to_total(heard.reports[Phase::verify], content.size());
  EXPECT_EQ(heard.reports[Phase::verify].front().done, 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, FetchProgress,
                         ::testing::Values(FetchCase{"Fresh", 0}, FetchCase{"Resumed", 1'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnpackProgress, BytesAndFilesUpToTheUnpackedSize) {
  nktest::TempDir dir;
  nktest::build_bundle(dir.join("bundle"));
  // More files than the bundle's own few, so that reports are throttled between files.
  for (int i = 0; i < 600; ++i)
    nktest::write_file(dir.join("bundle/Contents/Resources/r" + std::to_string(i)),
                       std::string(100 + i, 'r'));
  const auto release = nktest::package_release(dir.join("bundle"), dir.join("release.zip"));

  Heard heard;
  auto unpacked = nkupdate::archive::unpack(dir.join("release.zip"), dir.join("out"), release,
                                            heard.callback());
  ASSERT_TRUE(unpacked) << unpacked.error().full_text();

  EXPECT_EQ(heard.order, std::vector<Phase>{Phase::unpack});
  const auto& reports = heard.reports[Phase::unpack];
  expect_counts_up_to_total(reports, release.unpacked_size);
  EXPECT_EQ(reports.front().done, 0u);
  EXPECT_EQ(reports.front().files, 0u);
  // Every regular file of the tree counted.
  std::uint64_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.join("out")))
    if (entry.is_regular_file()) ++files;
  EXPECT_EQ(reports.back().files, files);
}

}  // namespace
}  // namespace progress_test
