#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit/file_facts.h"
#include "kit/https_server.h"
#include "kit/matchers.h"
#include "kit/raw_tls_server.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkbase/digest.h"
#include "nkupdate/download.h"

namespace download_package_test {
namespace {

using nkupdate::download::fetch_package;
using nkupdate::manifest::Release;

constexpr const char* kPath = "/releases/release.zip";

std::string sha256_hex(const std::string& data) { return nkbase::digest::sha256_hex(data); }

std::string package_bytes(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return data;
}

using nktest::exists;

class PackageFetch : public ::testing::Test {
 protected:
  PackageFetch() : content_(package_bytes(5000)) {
    release_ = nktest::valid_release();
    release_.url = server_.url(kPath);
    release_.size = content_.size();
    release_.sha256 = sha256_hex(content_);
  }

  nkupdate::Result<void> fetch() { return fetch_package(release_, path_, server_.agent_options()); }
  std::string held() const { return nktest::read_file(path_); }
  std::vector<httplib::Headers> requests() const { return server_.requests(kPath); }
  static std::string header(const httplib::Headers& headers, const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? "<absent>" : it->second;
  }

  nktest::HttpsServer server_;
  nktest::TempDir dir_;
  std::string path_ = dir_.join("release.zip");
  std::string content_;
  Release release_;
};

TEST_F(PackageFetch, DownloadsWholePackageAsIdentityWithoutRange) {
  server_.on(kPath, nktest::serve_ranges(content_));
  ASSERT_THAT(fetch(), nktest::Succeeds());
  EXPECT_EQ(held(), content_);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(header(requests()[0], "accept-encoding"), "identity");
  EXPECT_EQ(header(requests()[0], "range"), "<absent>");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(PackageFetch, FileLongerThanSizeStartsOver) {
  nktest::write_file(path_, std::string(6000, 'z'));
  server_.on(kPath, nktest::serve_ranges(content_));
  ASSERT_THAT(fetch(), nktest::Succeeds());
  EXPECT_EQ(held(), content_);
  EXPECT_EQ(header(requests()[0], "range"), "<absent>");
}

TEST_F(PackageFetch, CompleteFileIsCheckedWithoutARequest) {
  nktest::write_file(path_, content_);
  ASSERT_THAT(fetch(), nktest::Succeeds());
  EXPECT_TRUE(exists(path_));

  std::string wrong = content_;
  wrong[4999] ^= 1;
  nktest::write_file(path_, wrong);
  auto result = fetch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "更新包校验失败，请重新下载");
  EXPECT_FALSE(exists(path_));
  EXPECT_EQ(server_.hits(kPath), 0);
}

TEST_F(PackageFetch, ResumesWithTheExactRange) {
  nktest::write_file(path_, content_.substr(0, 1000));
  server_.on(kPath, nktest::serve_ranges(content_));
  ASSERT_THAT(fetch(), nktest::Succeeds());
  EXPECT_EQ(held(), content_);
  EXPECT_EQ(header(requests()[0], "range"), "bytes=1000-");
  EXPECT_EQ(header(requests()[0], "accept-encoding"), "identity");
}

TEST_F(PackageFetch, PartialAnswerNeedsTheExactContentRange) {
  const std::string rest = content_.substr(1000);
  const char* wrong_ranges[] = {
      "bytes 1000-4999/*",     "bytes 999-4999/5000",          "bytes 1000-4998/5000",
      "bytes  1000-4999/5000", "bytes 1000-4999/05000",        "bytes=1000-4999/5000",
      "Bytes 1000-4999/5000",  "bytes 1000-4999/5000\xc3\xa9", nullptr,  // missing header
  };
  for (const char* range : wrong_ranges) {
    nktest::write_file(path_, content_.substr(0, 1000));
    httplib::Headers headers;
    if (range != nullptr) headers.emplace("Content-Range", range);
    server_.on(kPath, nktest::respond(206, rest, headers));
    auto result = fetch();
    const char* shown = range != nullptr ? range : "<missing>";
    ASSERT_FALSE(result) << shown;
    EXPECT_EQ(result.error().full_text(), "服务器返回了不匹配的续传范围") << shown;
    EXPECT_EQ(held(), content_.substr(0, 1000)) << shown;
  }
}

// Heads the server library will not write: the value must still be exactly the expected one.
TEST_F(PackageFetch, ContentRangeWithControlBytesOrFoldedIsRefused) {
  const std::string rest = content_.substr(1000);
  struct Case {
    const char* label;
    const char* head;
    bool accepted;
  } cases[] = {
      {"exact (the server itself works)", "Content-Range: bytes 1000-4999/5000\r\n", true},
      {"stray carriage return", "Content-Range: bytes 1000-4999/5000\r\r\n", false},
      {"folded onto a second line", "Content-Range: bytes 1000-4999/5000\r\n x\r\n", false},
      {"folded value that joins to the exact text", "Content-Range: bytes\r\n 1000-4999/5000\r\n",
       false},
  };
  for (const auto& c : cases) {
    nktest::write_file(path_, content_.substr(0, 1000));
    nktest::RawTlsServer server(std::string("HTTP/1.1 206 Partial Content\r\n") + c.head +
                                "Content-Length: 4000\r\nConnection: close\r\n\r\n" + rest);
    release_.url = server.url(kPath);
    auto result = fetch_package(release_, path_, server.agent_options());
    if (c.accepted) {
      EXPECT_TRUE(result) << c.label << ": " << result.error().full_text();
      EXPECT_EQ(held(), content_) << c.label;
    } else {
      ASSERT_FALSE(result) << c.label;
      EXPECT_EQ(result.error().full_text(), "服务器返回了不匹配的续传范围") << c.label;
      EXPECT_EQ(held(), content_.substr(0, 1000)) << c.label;
    }
  }
}

TEST_F(PackageFetch, PartialAnswerToAFreshRequestStartingAtZeroIsAccepted) {
  server_.on(kPath, nktest::respond(206, content_, {{"Content-Range", "bytes 0-4999/5000"}}));
  ASSERT_THAT(fetch(), nktest::Succeeds());
  EXPECT_EQ(held(), content_);
}

TEST_F(PackageFetch, ServerIgnoringTheRangeStartsTheFileOver) {
  nktest::write_file(path_, std::string(1000, 'z'));
  server_.on(kPath, nktest::respond(200, content_));
  ASSERT_THAT(fetch(), nktest::Succeeds());
  EXPECT_EQ(held(), content_);
  EXPECT_EQ(header(requests()[0], "range"), "bytes=1000-");
}

TEST_F(PackageFetch, NeverStoresMoreThanTheSignedSize) {
  // A large package so that the crossing read comes after several written chunks.
  content_ = package_bytes(300'000);
  release_.size = content_.size();
  release_.sha256 = sha256_hex(content_);
  server_.on(kPath, nktest::respond(200, content_ + "X"));
  auto result = fetch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "下载超出签名长度");
  std::string kept = held();
  EXPECT_LT(kept.size(), content_.size());
  EXPECT_EQ(kept, content_.substr(0, kept.size()));
}

TEST_F(PackageFetch, OtherStatusesFailAndKeepThePartialFile) {
  server_.on("/elsewhere", nktest::respond(200, content_));
  struct Case {
    nktest::HttpsServer::Handler handler;
    const char* message;
  } cases[] = {
      {nktest::respond(404, "gone"), "下载失败：HTTP 404 Not Found"},
      {nktest::respond(416, ""), "下载失败：HTTP 416 Range Not Satisfiable"},
      {nktest::redirect(302, server_.url("/elsewhere")), "下载失败：HTTP 302 Found"},
      {nktest::respond(299, "odd"), "下载失败：HTTP 299 <unknown status code>"},
  };
  for (const auto& c : cases) {
    nktest::write_file(path_, content_.substr(0, 10));
    server_.on(kPath, c.handler);
    auto result = fetch();
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().full_text(), c.message);
    EXPECT_EQ(held(), content_.substr(0, 10)) << c.message;
  }
  EXPECT_EQ(server_.hits("/elsewhere"), 0);
}

TEST_F(PackageFetch, CompleteButShortBodyDeletesTheFile) {
  server_.on(kPath, nktest::respond(200, content_.substr(0, 4000)));
  auto result = fetch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "更新包长度不一致");
  EXPECT_FALSE(exists(path_));
}

TEST_F(PackageFetch, WrongDigestDeletesTheFile) {
  release_.sha256 = sha256_hex("something else");
  server_.on(kPath, nktest::respond(200, content_));
  auto result = fetch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "更新包校验失败，请重新下载");
  EXPECT_FALSE(exists(path_));
}

TEST_F(PackageFetch, DigestInCapitalsMatches) {
  for (auto& c : release_.sha256) c = static_cast<char>(std::toupper(c));
  server_.on(kPath, nktest::respond(200, content_));
  ASSERT_THAT(fetch(), nktest::Succeeds());
}

// A connection lost mid-body is a transfer failure, not a short package: the bytes stay for the
// next attempt, which resumes after them.
TEST_F(PackageFetch, DroppedConnectionKeepsTheBytesForResumption) {
  server_.on(kPath, nktest::cut_body(content_, 3000));
  auto result = fetch();
  ASSERT_FALSE(result);
  EXPECT_EQ(held(), content_.substr(0, 3000));

  server_.on(kPath, nktest::serve_ranges(content_));
  ASSERT_THAT(fetch(), nktest::Succeeds());
  EXPECT_EQ(held(), content_);
  EXPECT_EQ(header(requests().back(), "range"), "bytes=3000-");
}

TEST_F(PackageFetch, ResumesAfterAStall) {
  server_.on(kPath, nktest::stall_after(server_, 200, content_, 3000));
  auto result = fetch();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().full_text().starts_with("Operation timed out after"))
      << result.error().full_text();
  EXPECT_EQ(held(), content_.substr(0, 3000));

  server_.on(kPath, nktest::serve_ranges(content_));
  ASSERT_THAT(fetch(), nktest::Succeeds());
  EXPECT_EQ(held(), content_);
  EXPECT_EQ(header(requests().back(), "range"), "bytes=3000-");
}

TEST_F(PackageFetch, UnopenableFileIsTheSystemError) {
  path_ = dir_.join("missing/release.zip");
  auto result = fetch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "No such file or directory");
  EXPECT_EQ(server_.hits(kPath), 0);
}

TEST_F(PackageFetch, InvalidReleaseIsRefusedBeforeTheFileIsOpened) {
  release_.size = 0;
  server_.on(kPath, nktest::respond(200, content_));
  auto result = fetch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "更新包大小无效");
  EXPECT_FALSE(exists(path_));
  EXPECT_EQ(server_.hits(kPath), 0);
}

class VerifyPackage : public ::testing::Test {
 protected:
  nktest::TempDir dir_;
  std::string path_ = dir_.join("p.zip");
};

TEST_F(VerifyPackage, ChecksLengthThenDigest) {
  const std::string data = package_bytes(70'000);  // more than one read
  nktest::write_file(path_, data);
  Release release;
  release.size = data.size();
  release.sha256 = sha256_hex(data);
  EXPECT_TRUE(nkupdate::manifest::verify_package(path_, release));

  struct Case {
    std::uint64_t size;
    std::string sha256;
    const char* message;
  } cases[] = {
      {data.size() + 1, release.sha256, "更新包长度不一致"},
      {data.size() - 1, release.sha256, "更新包长度不一致"},
      {data.size(), sha256_hex(data + "x"), "更新包校验失败，请重新下载"},
      {data.size(), release.sha256.substr(1), "更新包校验失败，请重新下载"},
  };
  for (const auto& c : cases) {
    release.size = c.size;
    release.sha256 = c.sha256;
    auto result = nkupdate::manifest::verify_package(path_, release);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().full_text(), c.message);
    EXPECT_EQ(nktest::read_file(path_), data);
  }
  auto missing = nkupdate::manifest::verify_package(dir_.join("none"), release);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "No such file or directory");
}

}  // namespace
}  // namespace download_package_test
