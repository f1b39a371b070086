#include <gtest/gtest.h>

#include <chrono>

#include "kit/https_server.h"
#include "nkupdate/download.h"

namespace download_agent_test {
namespace {

using nkupdate::download::fetch_manifest;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/channels/stable.json";

// The server sees the path exactly as the address rules saw it.
TEST(AgentPath, DotSegmentsReachTheServerUnresolved) {
  nktest::HttpsServer server;
  server.on("/private/x.json", nktest::respond(200, "private"));
  server.on("/releases/../private/x.json", nktest::respond(404, ""));
  auto body = fetch_manifest(server.url("/releases/../private/x.json"), server.agent_options());
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().full_text(), "检查更新失败：HTTP 404 Not Found");
  EXPECT_EQ(server.hits("/releases/../private/x.json"), 1);
  EXPECT_EQ(server.hits("/private/x.json"), 0);
}

// The CA is trusted; the certificate names another host than the one asked for.
TEST(AgentTls, CertificateForAnotherHostIsRefused) {
  nktest::HttpsServer server("DNS:releases.norvak.example");
  server.on(kPath, nktest::respond(200, "x"));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::string url = server.url(kPath);
    url.replace(url.find("127.0.0.1"), 9, host);
    auto body = fetch_manifest(url, server.agent_options());
    ASSERT_FALSE(body) << host;
    EXPECT_NE(body.error().full_text().find(host), std::string::npos) << body.error().full_text();
  }
  EXPECT_EQ(server.hits(kPath), 0);
}

// The per-read limit, shortened: no single wait for data may last longer than it, before the
// head or inside the body; a sender that is slow but never that silent gets through.
class ReadTimeout : public ::testing::Test {
 protected:
  static constexpr milliseconds kLimit{2'000};

  ReadTimeout() { options_.read_timeout = kLimit; }

  // Fetches and returns the result with the time the call took.
  std::pair<nkupdate::Result<std::string>, milliseconds> timed_fetch() {
    const auto start = Clock::now();
    auto body = fetch_manifest(server_.url(kPath), options_);
    return {std::move(body), std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
  }

  // A time-out that came after the limit, and not long after it: curl looks about once a
  // second, and the old throughput rule took three times the limit.
  static void expect_timed_out_near_the_limit(const nkupdate::Result<std::string>& body,
                                              milliseconds took) {
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().full_text().starts_with("Operation timed out after"))
        << body.error().full_text();
    EXPECT_GE(took, kLimit);
    EXPECT_LT(took, 2 * kLimit) << "a silence of the limit ran on";
  }

  nktest::HttpsServer server_;
  nkupdate::download::AgentOptions options_ = server_.agent_options();
};

TEST_F(ReadTimeout, SlowSenderThatNeverPausesForTheLimitCompletes) {
  // One byte every three quarters of the limit: less than one byte a second overall.
  const std::string content = "abc";
  server_.on(kPath, [this, content](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(
        content.size(), "application/json",
        [this, content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          server_.wait_for_shutdown(kLimit * 3 / 4);
          return sink.write(content.data() + offset, 1);
        });
  });
  auto [body, took] = timed_fetch();
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(*body, content);
  EXPECT_GE(took, kLimit);
}

TEST_F(ReadTimeout, SilenceBeforeTheHeadEndsNearTheLimit) {
  server_.on(kPath, [this](const httplib::Request&, httplib::Response& res) {
    server_.wait_for_shutdown();
    res.status = 200;
  });
  auto [body, took] = timed_fetch();
  expect_timed_out_near_the_limit(body, took);
}

TEST_F(ReadTimeout, SilenceInsideTheBodyEndsNearTheLimit) {
  // A burst first: a throughput window stays busy with it long after the data stopped.
  server_.on(kPath, nktest::stall_after(server_, 200, std::string(200'000, 'a'), 100'000));
  auto [body, took] = timed_fetch();
  expect_timed_out_near_the_limit(body, took);
}

}  // namespace
}  // namespace download_agent_test
