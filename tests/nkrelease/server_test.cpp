/*
 * Starts the release server in the test process on a free port, with a TLS identity made on the
 * spot, and talks to it as real clients do. One fixture downloads through the updater's
 * fetch_package, covering whole files, resumed files and paths that must not be served. The other
 * sends single Range headers with curl and compares status, headers and body length with a table.
 * In both, the certificate has to be written to ca.pem before a client can trust the server, and
 * URLs can be built only once the server has started and its origin is known.
 */
#include "nkrelease/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "kit/command.h"
#include "kit/param_names.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkbase/digest.h"
#include "nkupdate/download.h"

namespace server_test {
namespace {

class ReleaseServerTest : public ::testing::Test {
 protected:
  ReleaseServerTest() {
    auto identity = nkrelease::make_local_tls_identity();
    EXPECT_TRUE(identity);
    nktest::write_file(dir_.join("ca.pem"), identity->ca_cert_pem);
    std::filesystem::create_directories(served_.join("releases"));
    // Byte i holds i mod 251, a period that does not line up with power-of-two block sizes. Data
    // resumed at a wrong offset therefore shows up: byte 123,457 is 216, while byte 0 is 0.
    for (std::size_t i = 0; i < 200'000; ++i) content_.push_back(static_cast<char>(i % 251));
    nktest::write_file(served_.join("releases/release.zip"), content_);
    nktest::write_file(dir_.join("secret"), "not served");
    auto server = nkrelease::ReleaseServer::start(served_.path(), 0, *identity);
    EXPECT_TRUE(server) << server.error().full_text();
    server_ = std::move(*server);
    options_.extra_ca_file = dir_.join("ca.pem");
    release_ = nktest::valid_release();
    // The port is chosen at start, so the URL can be filled in only now. Size and digest are set
    // to those of the served content, replacing the values from valid_release.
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

  // Leaves a correct prefix at the target path, as a broken-off download would, with 76,543 of the
  // 200,000 bytes still to come.
  nktest::write_file(path, content_.substr(0, 123'457));
  auto resumed = nkupdate::download::fetch_package(release_, path, options_);
  ASSERT_TRUE(resumed) << resumed.error().full_text();
  EXPECT_EQ(nktest::read_file(path), content_);
}

TEST_F(ReleaseServerTest, ServesNothingOutsideItsDirectory) {
  // "/releases" exists but is a directory; it gets the same 404 as a name that does not exist, and
  // no listing.
  for (const char* path : {"/../secret", "/releases/../../secret", "/releases", "/none"}) {
    release_ = nktest::valid_release();
    release_.url = server_->origin() + path;
    auto result = nkupdate::download::fetch_package(release_, dir_.join("out"), options_);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().full_text(), "下载失败：HTTP 404 Not Found") << path;
  }
}

struct RangeRow {
  const char* what;
  const char* file;
  // The part after "bytes=", which the test adds itself.
  const char* range;
  int status;
  // The Content-Range header's value; empty when there must be none.
  std::string content_range;
  // Checked twice: against the Content-Length header and against the bytes curl saved.
  std::size_t body_size;
};

// What curl, as any client would, gets for one Range header from the server.
class RangeRequest : public ::testing::TestWithParam<RangeRow> {
 protected:
  RangeRequest() {
    auto identity = nkrelease::make_local_tls_identity();
    EXPECT_TRUE(identity);
    nktest::write_file(dir_.join("ca.pem"), identity->ca_cert_pem);
    nktest::write_file(served_.join("small.bin"), std::string(2'162, 's'));
    nktest::write_file(served_.join("empty.bin"), "");
    auto server = nkrelease::ReleaseServer::start(served_.path(), 0, *identity);
    EXPECT_TRUE(server) << server.error().full_text();
    server_ = std::move(*server);
  }

  nktest::TempDir dir_;
  nktest::TempDir served_;
  std::unique_ptr<nkrelease::ReleaseServer> server_;
};

TEST_P(RangeRequest, AnswersAsRfc9110Says) {
  const auto& row = GetParam();
  // -D - sends the headers to standard output and -o sends the body to a file, so run.out holds
  // headers only. Without a fail option curl exits with 0 on a 416 as well, so a nonzero status
  // means that the transfer itself broke.
  auto run = nktest::run_command(
      "/usr/bin/curl",
      {"-sS", "--cacert", dir_.join("ca.pem"), "-H", std::string("Range: bytes=") + row.range, "-D",
       "-", "-o", dir_.join("body"), server_->origin() + "/" + row.file});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream headers(run.out);
  std::string line;
  std::getline(headers, line);
  // Twelve characters cover "HTTP/1.1 " and the three-digit status, leaving the reason phrase out
  // of the comparison.
  EXPECT_EQ(line.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status));
  std::string content_range;
  std::string content_length;
  while (std::getline(headers, line)) {
    // Header lines end in CR LF and getline removes only the LF; a CR left behind would spoil the
    // value comparisons.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive, so they are lowered before comparing. The unsigned char
    // cast is needed because tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-range") content_range = line.substr(colon + 2);
    if (name == "content-length") content_length = line.substr(colon + 2);
  }
  // Stays empty when no such header came, which is how a row demands its absence.
  EXPECT_EQ(content_range, row.content_range);
  EXPECT_EQ(content_length, std::to_string(row.body_size));
  EXPECT_EQ(nktest::read_file(dir_.join("body")).size(), row.body_size);
}

// Both ends of a range count, so 100-199 is 100 bytes and the last offset of a 2,162-byte file is
// 2161. A suffix of 100 starts at 2162 - 100 = 2062. An end past the file is cut to 2161 and an
// oversized suffix starts at 0, but a start at 2162 or later gives 416 with the file size. An
// empty file has no byte 0, so even "0-" gives 416.
const RangeRow kRanges[] = {
    {"inside", "small.bin", "100-199", 206, "bytes 100-199/2162", 100},
    {"the last byte", "small.bin", "2161-", 206, "bytes 2161-2161/2162", 1},
    {"an end past the file", "small.bin", "0-99999", 206, "bytes 0-2161/2162", 2'162},
    {"a start at the end", "small.bin", "2162-", 416, "bytes */2162", 0},
    {"a start past the end", "small.bin", "5000-6000", 416, "bytes */2162", 0},
    {"a suffix", "small.bin", "-100", 206, "bytes 2062-2161/2162", 100},
    {"a suffix longer than the file", "small.bin", "-5000", 206, "bytes 0-2161/2162", 2'162},
    {"an empty file", "empty.bin", "0-", 416, "bytes */0", 0},
};
INSTANTIATE_TEST_SUITE_P(Rows, RangeRequest, ::testing::ValuesIn(kRanges), nktest::RowName());

}  // namespace
}  // namespace server_test
