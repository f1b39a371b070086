#include <gtest/gtest.h>

#include <filesystem>

#include "installer/staging.h"
#include "installer/steps.h"
#include "kit/https_server.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkbase/digest.h"

namespace steps_transfer_test {
namespace {

using nkupdate::manifest::Release;

Release release_at(std::string url) {
  Release release = nktest::valid_release();
  release.url = std::move(url);
  release.size = 100;
  release.unpacked_size = 300;
  return release;
}

TEST(DownloadSource, MustLieUnderReleasesWithoutAQuery) {
  const std::string origin = "https://dl.norvak.example";
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://dl.norvak.example/releases/1.2.0/release.zip", true},
      {"https://dl.norvak.example/releases/a.zip#x?y", true},  // "?" in the fragment only
      {"https://dl.norvak.example/releases/a.zip?sig=1", false},
      {"https://dl.norvak.example/releases/a.zip?", false},
      {"https://DL.norvak.example/releases/a.zip", false},
      {"https://dl.norvak.example/Releases/a.zip", false},
      {"https://dl.norvak.example/releases", false},
      {"https://dl.norvak.example/releasesX/a.zip", false},
      {"https://dl.norvak.example.evil/releases/a.zip", false},
      {"https://dl.norvak.example:443/releases/a.zip", false},
      // Dot segments and encoded slashes would lead a normalising client out of "/releases/".
      {"https://dl.norvak.example/releases/../private/x.zip", false},
      {"https://dl.norvak.example/releases/./a.zip", false},
      {"https://dl.norvak.example/releases/a/..", false},
      {"https://dl.norvak.example/releases/%2e%2e/private/x.zip", false},
      {"https://dl.norvak.example/releases/%2E./private/x.zip", false},
      {"https://dl.norvak.example/releases/.%2E/private/x.zip", false},
      {"https://dl.norvak.example/releases/%2e/a.zip", false},
      {"https://dl.norvak.example/releases/..%2fprivate/x.zip", false},
      {"https://dl.norvak.example/releases/a%2Fb.zip", false},
      {"https://dl.norvak.example/releases/...zip", true},
      {"https://dl.norvak.example/releases/..a/x.zip", true},
      {"https://dl.norvak.example/releases/a%2e.zip", true},
      {"https://dl.norvak.example/releases/a.zip#/../..", true},  // a fragment is never sent
  };
  for (const auto& c : cases) {
    auto result = installer::check_download_source(origin, release_at(c.url));
    EXPECT_EQ(result.has_value(), c.accepted) << c.url;
    if (!result) {
      EXPECT_EQ(result.error().full_text(), "安装包地址不属于正式下载源") << c.url;
    }
  }
}

TEST(FreeSpace, PackageAndUnpackedSizeMustFit) {
  const Release release = release_at("https://x");
  EXPECT_TRUE(installer::check_free_space(std::uint64_t{400}, release));
  EXPECT_TRUE(installer::check_free_space(std::uint64_t{401}, release));
  auto short_by_one = installer::check_free_space(std::uint64_t{399}, release);
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().full_text(), "磁盘空间不足");

  nktest::TempDir dir;
  EXPECT_TRUE(installer::check_free_space(dir.path(), release));
  auto missing = installer::check_free_space(dir.join("missing"), release);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "无法检查可用空间");
}

class TransferSteps : public ::testing::Test {
 protected:
  TransferSteps() { settings_.agent = server_.agent_options(); }
  nktest::HttpsServer server_;
  installer::Settings settings_;
};

TEST_F(TransferSteps, ManifestComesFromTheStableChannelOfTheOrigin) {
  server_.on("/channels/stable.json", nktest::respond(200, "signed"));
  auto document = installer::fetch_manifest_document(settings_, server_.origin());
  ASSERT_TRUE(document) << document.error().full_text();
  EXPECT_EQ(*document, "signed");
}

TEST_F(TransferSteps, PackageLandsCheckedInTheStagingDirectory) {
  const std::string content(4096, 'p');
  Release release = release_at(server_.url("/releases/release.zip"));
  release.size = content.size();
  release.sha256 = nkbase::digest::sha256_hex(content);
  server_.on("/releases/release.zip", nktest::respond(200, content));

  nktest::TempDir install_dir;
  auto staging = installer::StagingDirectory::create(install_dir.path());
  ASSERT_TRUE(staging);
  ASSERT_TRUE(installer::download_package(settings_, release, staging->join("release.zip")));
  EXPECT_EQ(nktest::read_file(staging->join("release.zip")), content);
}

TEST_F(TransferSteps, FailedDownloadLeavesNoStagingDirectory) {
  Release release = release_at(server_.url("/releases/release.zip"));
  release.size = 5000;
  release.sha256 = std::string(64, '0');
  server_.on("/releases/release.zip", nktest::cut_body(std::string(5000, 'p'), 2000));

  nktest::TempDir install_dir;
  {
    auto staging = installer::StagingDirectory::create(install_dir.path());
    ASSERT_TRUE(staging);
    auto result = installer::download_package(settings_, release, staging->join("release.zip"));
    ASSERT_FALSE(result);
    // The partial package is still there until the run lets go of the directory.
    EXPECT_TRUE(std::filesystem::exists(staging->join("release.zip")));
  }
  EXPECT_TRUE(std::filesystem::is_empty(install_dir.path()));
}

}  // namespace
}  // namespace steps_transfer_test
