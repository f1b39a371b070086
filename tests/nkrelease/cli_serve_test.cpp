// nkrelease serve as a process: the local release server a publisher tests against.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kit/bundle_builder.h"
#include "kit/file_facts.h"
#include "kit/release_tool.h"
#include "kit/temp_dir.h"

namespace cli_serve_test {
namespace {

using nktest::nkrelease;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets its own server process over an empty www directory. Members are destroyed in
// reverse order of declaration, so server_ goes before dir_, and the directory it serves outlives
// it.
class ServeCommand : public ::testing::Test {
 protected:
  ServeCommand() {
    std::filesystem::create_directories(www());
    server_ = std::make_unique<nktest::BackgroundProcess>(
        NK_RELEASE_PATH, std::vector<std::string>{"serve", "--dir", www(), "--port", "0",
                                                  "--cert-out", dir_.join("ca.pem")});
    // Port 0 lets the system pick a free port, so the real address is known only from the server's
    // first output line. A constructor cannot use ASSERT, so tests that rely on origin_ check its
    // form first.
    origin_ = server_->first_line();
  }

  std::string www() const { return dir_.join("www"); }

  nktest::TempDir dir_;
  std::unique_ptr<nktest::BackgroundProcess> server_;
  std::string origin_;
};

TEST_F(ServeCommand, ServesWhatPublishWroteToVerify) {
  ASSERT_THAT(origin_, StartsWith("https://127.0.0.1:")) << server_->err();
  nktest::PublisherKeys keys(dir_);
  nktest::build_bundle(dir_.join("B.app"), "1.4.0");
  // The server was started on an empty www, so verify can succeed below only if files written
  // after the start are served too.
  auto published = nkrelease(
      nktest::publish_args(dir_.join("B.app"), keys, www(), origin_, "norvak-desk-1-4-0"));
  ASSERT_EQ(published.status, 0) << published.err;

  // There is no --release-dir here: verify has to fetch through the running server, using the
  // certificate that the server wrote to ca.pem.
  auto run = nkrelease({"verify", "--origin", origin_, "--public-key", keys.public_key_file,
                        "--ca-file", dir_.join("ca.pem")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("gets release norvak-desk-1-4-0\n"));
  EXPECT_THAT(run.out, HasSubstr("digest of " + origin_ + "/releases/1.4.0/release.zip"));
}

TEST_F(ServeCommand, RefusesAPortInUseAndKeepsTheFirstServer) {
  ASSERT_THAT(origin_, StartsWith("https://127.0.0.1:")) << server_->err();
  const std::string port = origin_.substr(origin_.rfind(':') + 1);
  auto second =
      nkrelease({"serve", "--dir", www(), "--port", port, "--cert-out", dir_.join("ca2.pem")});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err,
            "nkrelease serve: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(server_->running());
}

TEST_F(ServeCommand, ARefusedServerLeavesTheRunningServersCertificateAlone) {
  ASSERT_THAT(origin_, StartsWith("https://127.0.0.1:")) << server_->err();
  const std::string port = origin_.substr(origin_.rfind(':') + 1);
  // Read before the second server starts, because that one is given the very same --cert-out path.
  const std::string ca = nktest::read_file(dir_.join("ca.pem"));
  auto second =
      nkrelease({"serve", "--dir", www(), "--port", port, "--cert-out", dir_.join("ca.pem")});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(nktest::read_file(dir_.join("ca.pem")), ca);
  // The exact listing also rules out a temporary certificate file left beside the real one.
  EXPECT_EQ(nktest::names_in(dir_.path()), (std::vector<std::string>{"ca.pem", "www"}));
}

TEST(ServeCommandStart, NamesACertificateFileItCannotWrite) {
  nktest::TempDir dir;
  // A regular file used as a directory component makes the open fail whatever the permissions are.
  nktest::write_file(dir.join("file"), "");
  auto run = nkrelease(
      {"serve", "--dir", dir.path(), "--port", "0", "--cert-out", dir.join("file/ca.pem")});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, StartsWith("nkrelease serve: " + dir.join("file")));
  EXPECT_THAT(run.err, HasSubstr("Not a directory"));
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace cli_serve_test
