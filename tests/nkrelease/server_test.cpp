#include "nkrelease/server.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkbase/digest.h"
#include "nkupdate/download.h"

namespace {

class ReleaseServerTest : public ::testing::Test {
 protected:
  ReleaseServerTest() {
    auto identity = nkrelease::make_local_tls_identity();
    EXPECT_TRUE(identity);
    nktest::write_file(dir_.join("ca.pem"), identity->ca_cert_pem);
    std::filesystem::create_directories(served_.join("releases"));
    for (std::size_t i = 0; i < 200'000; ++i) content_.push_back(static_cast<char>(i % 251));
    nktest::write_file(served_.join("releases/release.zip"), content_);
    nktest::write_file(dir_.join("secret"), "not served");
    auto server = nkrelease::ReleaseServer::start(served_.path(), 0, *identity);
    EXPECT_TRUE(server) << server.error().full_text();
    server_ = std::move(*server);
    options_.extra_ca_file = dir_.join("ca.pem");
    release_ = nktest::valid_release();
    release_.url = server_->origin() + "/releases/release.zip";
    release_.size = content_.size();
    release_.sha256 = nkbase::digest::sha256_hex(content_);
  }

  nktest::TempDir dir_;
  nktest::TempDir served_;
  std::string content_;
  std::unique_ptr<nkrelease::ReleaseServer> server_;
  nkupdate::download::AgentOptions options_;
  nkupdate::manifest::Release release_;
};

TEST_F(ReleaseServerTest, ServesWholeFilesAndResumesWithRanges) {
  const std::string path = dir_.join("release.zip");
  ASSERT_TRUE(nkupdate::download::fetch_package(release_, path, options_));
  EXPECT_EQ(nktest::read_file(path), content_);

  nktest::write_file(path, content_.substr(0, 123'457));
  auto resumed = nkupdate::download::fetch_package(release_, path, options_);
  ASSERT_TRUE(resumed) << resumed.error().full_text();
  EXPECT_EQ(nktest::read_file(path), content_);
}

TEST_F(ReleaseServerTest, ServesNothingOutsideItsDirectory) {
  for (const char* path : {"/../secret", "/releases/../../secret", "/releases", "/none"}) {
    release_ = nktest::valid_release();
    release_.url = server_->origin() + path;
    auto result = nkupdate::download::fetch_package(release_, dir_.join("out"), options_);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().full_text(), "下载失败：HTTP 404 Not Found") << path;
  }
}

}  // namespace
