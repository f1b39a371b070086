// A published release directory served by a real static HTTPS host (nginx), as a publisher
// would serve it: the installer's steps and a resumed package download against it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "installer/steps.h"
#include "kit/bundle_builder.h"
#include "kit/fake_tools.h"
#include "kit/matchers.h"
#include "kit/nginx_server.h"
#include "kit/release_tool.h"
#include "kit/temp_dir.h"
#include "nkupdate/download.h"

namespace static_host_test {
namespace {

using nktest::Succeeds;
using ::testing::HasSubstr;

// Publishes a release into a temporary directory that nginx serves over HTTPS, then reads it back
// as a client would. SetUp starts the server, builds a bundle, publishes it with the release tool
// and points the installer settings at the matching key and the server's agent options. Each test
// then starts from that published tree: one walks the installer's steps, one resumes a
// half-finished download, one checks the cache headers.
class StaticHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp and keeps the test body from running, so no test dereferences
    // the still null nginx_.
    if (nktest::NginxServer::program().empty())
      GTEST_SKIP() << "nginx is neither on the PATH nor in /usr/sbin (Debian package "
                      "nginx-light, which scripts/setup installs; Homebrew formula nginx)";
    std::filesystem::create_directories(www());
    // The server must exist before publishing, because its origin is one of the publishing
    // arguments.
    nginx_ = std::make_unique<nktest::NginxServer>(www());
    nktest::build_bundle(dir_.join("B.app"), "1.4.0");
    auto published = nktest::nkrelease(nktest::publish_args(dir_.join("B.app"), keys_, www(),
                                                            nginx_->origin(), "norvak-desk-1-4-0"));
    ASSERT_EQ(published.status, 0) << published.err;
    settings_.public_key = keys_.public_key;
    settings_.tools = nktest::standin_tools();
    settings_.agent = nginx_->agent_options();
  }

  std::string www() const { return dir_.join("www"); }
  std::string package() const { return www() + "/releases/1.4.0/release.zip"; }

  // Declared first because keys_ is built from it; it is also destroyed last, after nginx_, which
  // serves a directory inside it.
  nktest::TempDir dir_;
  nktest::PublisherKeys keys_{dir_};
  std::unique_ptr<nktest::NginxServer> nginx_;
  installer::Settings settings_;
};

TEST_F(StaticHost, InstallerStepsAcceptTheServedRelease) {
  const std::string origin = nginx_->origin();
  auto document = installer::fetch_manifest_document(settings_, origin);
  ASSERT_THAT(document, Succeeds());
  auto release = installer::choose_release(settings_, *document);
  ASSERT_THAT(release, Succeeds());
  EXPECT_EQ(release->id, "norvak-desk-1-4-0");
  EXPECT_THAT(installer::check_download_source(origin, *release), Succeeds());
  nktest::TempDir staging;
  EXPECT_THAT(installer::download_package(settings_, *release, staging.join("release.zip")),
              Succeeds());
  EXPECT_THAT(installer::unpack_and_verify(settings_, *release, staging.join("release.zip"),
                                           staging.join("NkDeskLink.app")),
              Succeeds());

  auto verified = nktest::nkrelease({"verify", "--origin", origin, "--public-key",
                                     keys_.public_key_file, "--ca-file", nginx_->ca_file()});
  EXPECT_EQ(verified.status, 0) << verified.err;
}

TEST_F(StaticHost, ResumesAPackageDownloadWithARangeRequest) {
  auto document = installer::fetch_manifest_document(settings_, nginx_->origin());
  ASSERT_THAT(document, Succeeds());
  auto release = installer::choose_release(settings_, *document);
  ASSERT_THAT(release, Succeeds());
  const std::string whole = nktest::read_file(package());
  // Integer division rounds down: a package of 1001 bytes leaves 500 held and 501 to fetch, with
  // the range starting at byte 500.
  const std::size_t held = whole.size() / 2;
  nktest::TempDir staging;
  nktest::write_file(staging.join("release.zip"), whole.substr(0, held));

  EXPECT_THAT(nkupdate::download::fetch_package(*release, staging.join("release.zip"),
                                                nginx_->agent_options()),
              Succeeds());
  EXPECT_EQ(nktest::read_file(staging.join("release.zip")), whole);
  // Equal content alone would also result from a full download; the 206 status and the open-ended
  // range from the held size prove that the transfer resumed.
  EXPECT_THAT(
      nginx_->access_log(),
      HasSubstr("GET /releases/1.4.0/release.zip 206 range=bytes=" + std::to_string(held) + "-\n"));
}

TEST_F(StaticHost, ServesTheManifestBrieflyCachedAndPackagesForLong) {
  httplib::SSLClient client("127.0.0.1", std::stoi(nginx_->origin().substr(18)));
  client.set_ca_cert_path(nginx_->ca_file().c_str());
  client.enable_server_certificate_verification(true);
  auto manifest = client.Head("/channels/stable.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->get_header_value("Cache-Control"), "max-age=60");
  auto package = client.Head("/releases/1.4.0/release.zip");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->status, 200);
  // 31536000 seconds is 365 days; the version in the package path lets a new release use a new
  // URL, while the manifest keeps its path.
  EXPECT_EQ(package->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
}

}  // namespace
}  // namespace static_host_test
