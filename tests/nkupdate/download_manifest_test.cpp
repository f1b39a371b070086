/*
 * Runs the manifest download against a local HTTPS server and checks what comes back: the body, or
 * an error with its text. Each fetch test sets a handler for one path, calls the fetch with
 * options taken from a server, then looks at the result and, where it matters, at what the server
 * recorded. Success needs status 200, a body within the size limit, an HTTPS address and a
 * certificate that the options accept.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "download_http_status.h"
#include "kit/https_server.h"
#include "kit/matchers.h"
#include "nkupdate/download.h"

namespace download_manifest_test {
namespace {

using nkupdate::download::fetch_manifest;

constexpr const char* kPath = "/channels/stable.json";

TEST(StatusText, StandardReasonOrPlaceholder) {
  EXPECT_EQ(nkupdate::http::status_text(302), "302 Found");
  EXPECT_EQ(nkupdate::http::status_text(416), "416 Range Not Satisfiable");
  // 599 has no standard reason, so the placeholder stands in for it and the number is kept. The
  // "Unknown" row below expects the same text inside the fetch error.
  EXPECT_EQ(nkupdate::http::status_text(599), "599 <unknown status code>");
}

// gtest builds a new fixture for each test, so hit counts and recorded requests start from
// nothing.
class ManifestFetch : public ::testing::Test {
 protected:
  nktest::HttpsServer server_;
};

TEST_F(ManifestFetch, ReturnsTheBodyAndAsksPastCaches) {
  server_.on(kPath, nktest::respond(200, "{\"payload\":\"x\"}"));
  auto body = fetch_manifest(server_.url(kPath), server_.agent_options());
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(*body, "{\"payload\":\"x\"}");
  auto seen = server_.requests(kPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].find("cache-control")->second, "no-cache");
  // The manifest is asked for whole, with no resuming from a given byte.
  EXPECT_EQ(seen[0].count("range"), 0u);
}

// An empty body with status 200 is a success, while the 204 row below, equally empty, is a
// failure: the status decides, not the length.
TEST_F(ManifestFetch, EmptyBodyIsReturnedAsNoBytes) {
  server_.on(kPath, nktest::respond(200, ""));
  auto body = fetch_manifest(server_.url(kPath), server_.agent_options());
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(*body, "");
}

struct StatusCase {
  // Also becomes the test's name suffix, so it must be unique among the rows and hold only
  // letters, digits or underscores.
  const char* name;
  // Takes the server because rows are built before any fixture exists, and an absolute redirect
  // needs the address of the running server.
  std::function<nktest::HttpsServer::Handler(const nktest::HttpsServer&)> handler;
  const char* message;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the row
// type.
void PrintTo(const StatusCase& row, std::ostream* os) { *os << row.name; }

class ManifestStatus : public ::testing::TestWithParam<StatusCase> {
 protected:
  nktest::HttpsServer server_;
};

// Only the manifest is expected: a followed redirect would reach "/target" and fail the test.
TEST_P(ManifestStatus, AnyStatusButOkFailsAndRedirectsAreNotFollowed) {
  server_.expect(kPath, GetParam().handler(server_));
  auto body = fetch_manifest(server_.url(kPath), server_.agent_options());
  EXPECT_THAT(body, nktest::FailsWith(GetParam().message));
}

using nktest::HttpsServer;
INSTANTIATE_TEST_SUITE_P(
    Statuses, ManifestStatus,
    ::testing::Values(
        StatusCase{"NotModified", [](const HttpsServer&) { return nktest::respond(304, ""); },
                   "检查更新失败：HTTP 304 Not Modified"},
        StatusCase{"Moved",
                   [](const HttpsServer& s) { return nktest::redirect(301, s.url("/target")); },
                   "检查更新失败：HTTP 301 Moved Permanently"},
        StatusCase{"Found",
                   [](const HttpsServer& s) { return nktest::redirect(302, s.url("/target")); },
                   "检查更新失败：HTTP 302 Found"},
        StatusCase{"TemporaryRelative",
                   [](const HttpsServer&) { return nktest::redirect(307, "/target"); },
                   "检查更新失败：HTTP 307 Temporary Redirect"},
        StatusCase{"NotFound", [](const HttpsServer&) { return nktest::respond(404, "missing"); },
                   "检查更新失败：HTTP 404 Not Found"},
        StatusCase{"NoContent", [](const HttpsServer&) { return nktest::respond(204, ""); },
                   "检查更新失败：HTTP 204 No Content"},
        StatusCase{"Unknown", [](const HttpsServer&) { return nktest::respond(599, "odd"); },
                   "检查更新失败：HTTP 599 <unknown status code>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManifestFetch, ReadsAtMostOneByteMoreThanTheLargestManifest) {
  // The limit itself, 256 * 1024 bytes, still passes; one byte more, 262,145, is refused below.
  const std::string largest(262'144, 'a');
  server_.on(kPath, nktest::respond(200, largest));
  auto body = fetch_manifest(server_.url(kPath), server_.agent_options());
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(*body, largest);

  // The second handler never finishes its body, so the refusal has to come from the count of bytes
  // received, not from reaching the end.
  for (auto handler : {nktest::respond(200, largest + "b"), nktest::endless_body()}) {
    server_.on(kPath, handler);
    auto refused = fetch_manifest(server_.url(kPath), server_.agent_options());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "更新清单过大");
  }
}

TEST_F(ManifestFetch, AddressRuleRunsBeforeAnyConnection) {
  server_.on(kPath, nktest::respond(200, "x"));
  // Dropping the five letters of "https" leaves "://127.0.0.1...", so the new address differs in
  // its scheme alone.
  std::string plain = "http" + server_.url(kPath).substr(5);
  auto body = fetch_manifest(plain, server_.agent_options());
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().full_text(), "更新地址必须为 HTTPS");
  EXPECT_EQ(server_.hits(kPath), 0);
}

// Silence right after the head (the agent's own tests time the limit).
TEST_F(ManifestFetch, StalledBodyTimesOut) {
  // The head goes out with none of the 1000 body bytes, so the wait ends by the read limit in the
  // options.
  server_.on(kPath, nktest::stall_after(server_, 200, std::string(1000, 'a'), 0));
  auto body = fetch_manifest(server_.url(kPath), server_.agent_options());
  ASSERT_FALSE(body);
  // Only the start is compared, since curl goes on with the elapsed time, which varies.
  EXPECT_TRUE(body.error().full_text().starts_with("Operation timed out after"))
      << body.error().full_text();
}

TEST_F(ManifestFetch, CertificateFromAnUnknownAuthorityIsRefused) {
  server_.on(kPath, nktest::respond(200, "x"));
  // A second server serves only as the source of a CA that did not sign the first one's
  // certificate.
  nktest::HttpsServer other;
  auto with_other_ca = server_.agent_options();
  with_other_ca.extra_ca_file = other.ca_file();
  auto without_extra_ca = server_.agent_options();
  without_extra_ca.extra_ca_file.clear();
  for (const auto& options : {with_other_ca, without_extra_ca}) {
    auto body = fetch_manifest(server_.url(kPath), options);
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().full_text().find("certificate"), std::string::npos)
        << body.error().full_text();
  }
  // The handshake fails before a request is sent, so the handler never runs.
  EXPECT_EQ(server_.hits(kPath), 0);
}

TEST_F(ManifestFetch, LocalhostNameMatchesTheCertificate) {
  server_.on(kPath, nktest::respond(200, "x"));
  std::string url = server_.url(kPath);
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  auto body = fetch_manifest(url, server_.agent_options());
  ASSERT_TRUE(body) << body.error().full_text();
}

}  // namespace
}  // namespace download_manifest_test
