// The installer in a process of its own behind real proxy processes on 127.0.0.1, its route
// chosen from the stand-in of the system's proxy settings and from its environment: the
// manifest and the package both go through the chosen proxy, or both go direct.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kit/child_process.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/proxy_process.h"
#include "kit/releases.h"
#include "kit/served_release.h"
#include "nkbase/fs.h"
#include "nkupdate/platform.h"

namespace install_proxy_test {
namespace {

using nktest::ProxyProcess;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Answer = ProxyProcess::Answer;

// Placeholders: {http} and {socks} are the ports of the proxies the settings name, {env} the
// port of the proxy the environment names, {origin} the release server's host and port.
struct Row {
  std::string what;
  std::string settings;  // the stand-in file; empty: none
  std::vector<std::string> environment = {};
  Answer http = Answer::tunnel;       // how the settings' HTTPS proxy answers
  Answer env = Answer::tunnel;        // how the environment's proxy answers
  bool origin_refuses = false;        // the release origin is a port that refuses connections
  const char* error_start = nullptr;  // null: installed
  std::vector<std::string> http_requests = {};
  std::vector<std::string> socks_requests = {};
  std::vector<std::string> env_requests = {};
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

constexpr const char* kHttpsProxy =
    R"("HTTPSEnable": 1, "HTTPSProxy": "127.0.0.1", "HTTPSPort": {http})";
const std::vector<std::string> kBoth = {"tunnel {origin}", "tunnel {origin}"};

std::string object(const std::string& members) { return "{" + members + "}"; }

// Refuses connections while it lives: bound, never listening.
class ClosedPort {
 public:
  ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  int port() const { return port_; }

 private:
  nkbase::fs::Fd socket_;
  int port_ = 0;
};

class InstallBehindProxy : public nktest::ServedRelease, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    // On macOS the program reads the system's own settings, which no test sets.
    if (nkupdate::platform::Tools::system().osascript != nktest::standin_tools().osascript)
      GTEST_SKIP() << "the stand-in settings are read off macOS only";
    serve(nktest::manifest_of({release_}), keys_);
  }

  std::string fill(std::string text) const {
    const std::map<std::string, std::string> values = {
        {"{http}", std::to_string(http_.port())},
        {"{socks}", std::to_string(socks_.port())},
        {"{env}", std::to_string(env_.port())},
        {"{origin}", server_.origin().substr(std::string("https://").size())}};
    for (const auto& [name, value] : values)
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
        text.replace(at, name.size(), value);
    return text;
  }

  std::vector<std::string> filled(const std::vector<std::string>& lines) const {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(fill(line));
    return out;
  }

  // The environment of the run: no proxy variable of this process's, then the row's.
  std::vector<std::string> environment(const Row& row) const {
    std::vector<std::string> env;
    for (const auto& entry : row.environment) env.push_back(fill(entry));
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const std::string unset = std::string(name) + "=";
      if (std::ranges::none_of(env, [&](const std::string& e) { return e.starts_with(unset); }))
        env.push_back(unset);
    }
    env.push_back("NKDESK_STANDIN_CONSENT=install");
    env.push_back("NKDESK_DATA_DIR=" + dir_.join("data/voz.ovizizoved.are"));
    env.push_back("NKDESK_STANDIN_PROXY_SETTINGS=" +
                  (row.settings.empty() ? std::string() : dir_.join("proxies.json")));
    return env;
  }

  const Row& row_ = GetParam();
  ProxyProcess http_{ProxyProcess::Protocol::http, row_.http};
  ProxyProcess socks_{ProxyProcess::Protocol::socks5, Answer::tunnel};
  ProxyProcess env_{ProxyProcess::Protocol::http, row_.env};
  ClosedPort closed_;
};

TEST_P(InstallBehindProxy, TakesTheChosenRoute) {
  const Row& row = GetParam();
  if (!row.settings.empty()) nktest::write_file(dir_.join("proxies.json"), fill(row.settings));
  const std::string origin =
      row.origin_refuses ? "https://127.0.0.1:" + std::to_string(closed_.port()) : server_.origin();
  nktest::SpawnedProcess child(NK_INSTALL_CHILD_PATH,
                               {target(), origin, settings_.public_key, server_.ca_file()},
                               environment(row), dir_.join("child.log"));
  const int status = child.wait();
  const std::string log = nktest::content_of(dir_.join("child.log")).value_or("");
  if (row.error_start == nullptr) {
    ASSERT_EQ(status, 0) << log;
    EXPECT_TRUE(nktest::is_sealed_bundle(target(), "1.4.0"));
    EXPECT_EQ(server_.hits(nktest::kManifestPath), 1);
    EXPECT_EQ(server_.hits(nktest::kPackagePath), 1);
  } else {
    EXPECT_EQ(status, 1);
    EXPECT_THAT(log, StartsWith(fill(row.error_start))) << log;
  }
  EXPECT_THAT(log, Not(HasSubstr("secret")));
  EXPECT_THAT(http_.requests(), ElementsAreArray(filled(row.http_requests)));
  EXPECT_THAT(socks_.requests(), ElementsAreArray(filled(row.socks_requests)));
  EXPECT_THAT(env_.requests(), ElementsAreArray(filled(row.env_requests)));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, InstallBehindProxy,
    ::testing::Values(
        Row{.what = "no settings: direct", .settings = {}},
        Row{.what = "the HTTPS proxy carries manifest and package",
            .settings = object(kHttpsProxy),
            .http_requests = kBoth},
        Row{.what = "the SOCKS proxy carries manifest and package",
            .settings =
                object(R"("SOCKSEnable": 1, "SOCKSProxy": "127.0.0.1", "SOCKSPort": {socks})"),
            .socks_requests = kBoth},
        Row{.what = "an exception sends the origin direct",
            .settings = object(std::string(kHttpsProxy) +
                               R"(, "ExceptionsList": ["*.norvak.example", "127.0.0.1"])")},
        Row{.what = "the environment's proxy wins",
            .settings = object(kHttpsProxy),
            .environment = {"HTTPS_PROXY=http://127.0.0.1:{env}"},
            .env_requests = kBoth},
        Row{.what = "the environment's NO_PROXY wins",
            .settings = object(kHttpsProxy),
            .environment = {"NO_PROXY=127.0.0.1"}},
        Row{.what = "a proxy asking for a login",
            .settings = object(kHttpsProxy),
            .http = Answer::login,
            .error_start = "代理服务器要求登录，安装器不使用需要登录的代理: ",
            .http_requests = {"login {origin}"}},
        Row{.what = "a proxy refusing",
            .settings = object(kHttpsProxy),
            .http = Answer::refuse,
            .error_start = "代理服务器未建立到下载服务器的连接: ",
            .http_requests = {"refuse {origin}"}},
        Row{.what = "the environment's unusable proxy, its password not shown",
            .settings = object(kHttpsProxy),
            .environment = {"HTTPS_PROXY=foo://user:secret@127.0.0.1:{env}"},
            .error_start = "Unsupported proxy scheme for 'foo://***@127.0.0.1:{env}'"},
        Row{.what = "automatic configuration unanswered, then direct",
            .settings = object(
                R"("ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "http://127.0.0.1:{http}/p.pac")")},
        Row{.what = "automatic configuration unanswered, and direct fails",
            .settings = object(R"("ProxyAutoDiscoveryEnable": 1)"),
            .origin_refuses = true,
            .error_start =
                "未能及时解析系统的自动代理配置（evaluated on macOS only），已直接连接: "}),
    nktest::RowName());

}  // namespace
}  // namespace install_proxy_test
