// The proxy route: the one portable choice from the system's settings, the settings' dictionary
// form, and requests through real proxy processes on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download_proxy_route.h"
#include "download_proxy_settings.h"
#include "kit/fake_tools.h"
#include "kit/https_server.h"
#include "kit/param_names.h"
#include "kit/proxy_process.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"
#include "nkupdate/download.h"
#include "nkupdate/platform.h"

namespace download_proxy_test {
namespace {

using nktest::ProxyProcess;
using nkupdate::download::AutoConfigAnswer;
using nkupdate::download::ProxyRoute;
using nkupdate::download::ProxyServer;
using nkupdate::download::SystemProxySettings;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kOrigin = "https://releases.norvak.example";
constexpr const char* kLogin = "代理服务器要求登录，安装器不使用需要登录的代理: ";
constexpr const char* kNoTunnel = "代理服务器未建立到下载服务器的连接: ";

// The proxy variables the client reads, all unset for one scope.
struct NoProxyEnvironment {
  nktest::ScopedEnv a{"https_proxy", std::nullopt}, b{"HTTPS_PROXY", std::nullopt},
      c{"all_proxy", std::nullopt}, d{"ALL_PROXY", std::nullopt}, e{"no_proxy", std::nullopt},
      f{"NO_PROXY", std::nullopt};
};

SystemProxySettings https_on(std::string host = "proxy.corp.example", long port = 3128) {
  SystemProxySettings settings;
  settings.https_enabled = true;
  settings.https_host = std::move(host);
  settings.https_port = port;
  return settings;
}

SystemProxySettings socks_on(SystemProxySettings settings = {}) {
  settings.socks_enabled = true;
  settings.socks_host = "socks.corp.example";
  settings.socks_port = 1080;
  return settings;
}

SystemProxySettings with_exceptions(std::vector<std::string> exceptions,
                                    SystemProxySettings settings = https_on()) {
  settings.exceptions = std::move(exceptions);
  return settings;
}

SystemProxySettings auto_config(AutoConfigAnswer answer, SystemProxySettings settings = {}) {
  settings.auto_config_enabled = true;
  settings.auto_config_url = "http://wpad.corp.example/proxy.pac";
  settings.auto_config = std::move(answer);
  return settings;
}

AutoConfigAnswer answered(std::vector<ProxyServer> servers) {
  return {.state = AutoConfigAnswer::State::answered, .servers = std::move(servers), .reason = {}};
}

AutoConfigAnswer timed_out() {
  return {
      .state = AutoConfigAnswer::State::unanswered, .servers = {}, .reason = "3000 毫秒内没有结果"};
}

ProxyServer http_server(std::string host, long port) {
  return {.kind = ProxyServer::Kind::http, .host = std::move(host), .port = port};
}

ProxyRoute via(std::string url, std::string note = {}) {
  return {.kind = ProxyRoute::Kind::proxy, .url = std::move(url), .note = std::move(note)};
}

ProxyRoute direct(std::string note = {}) {
  return {.kind = ProxyRoute::Kind::direct, .url = {}, .note = std::move(note)};
}

const ProxyRoute kEnvironment{};
const std::string kHttps = "http://proxy.corp.example:3128";
const std::string kSocks = "socks5h://socks.corp.example:1080";

struct RouteRow {
  std::string what;
  SystemProxySettings settings;
  std::string origin = kOrigin;
  bool environment_names_proxy = false;
  ProxyRoute route;
};

void PrintTo(const RouteRow& row, std::ostream* out) { *out << row.what; }

class ChooseRoute : public ::testing::TestWithParam<RouteRow> {};

TEST_P(ChooseRoute, FollowsTheRules) {
  const auto& row = GetParam();
  EXPECT_EQ(nkupdate::download::choose_route(row.settings, row.origin, row.environment_names_proxy),
            row.route);
}

const SystemProxySettings kHttpsAndSocks = socks_on(https_on());
ProxyServer kDirectServer{};

INSTANTIATE_TEST_SUITE_P(
    Rules, ChooseRoute,
    ::testing::Values(
        RouteRow{.what = "no settings: direct", .settings = {}, .route = direct()},
        RouteRow{.what = "the environment's proxy wins",
                 .settings = kHttpsAndSocks,
                 .environment_names_proxy = true,
                 .route = kEnvironment},
        RouteRow{.what = "HTTPS proxy", .settings = https_on(), .route = via(kHttps)},
        RouteRow{
            .what = "HTTPS proxy before SOCKS", .settings = kHttpsAndSocks, .route = via(kHttps)},
        RouteRow{.what = "SOCKS proxy", .settings = socks_on(), .route = via(kSocks)},
        RouteRow{.what = "a switched-off HTTPS proxy is not used",
                 .settings =
                     [] {
                       auto s = https_on();
                       s.https_enabled = false;
                       return s;
                     }(),
                 .route = direct()},
        RouteRow{.what = "HTTPS proxy without a host leaves SOCKS",
                 .settings = socks_on(https_on("")),
                 .route = via(kSocks)},
        RouteRow{.what = "port 0", .settings = https_on("proxy", 0), .route = direct()},
        RouteRow{.what = "port 65536", .settings = https_on("proxy", 65'536), .route = direct()},
        RouteRow{.what = "a user part in the host is refused",
                 .settings = https_on("user:secret@proxy.corp.example"),
                 .route = direct()},
        RouteRow{.what = "a path in the host is refused",
                 .settings = https_on("proxy.corp.example/x"),
                 .route = direct()},
        RouteRow{.what = "IPv6 proxy address in brackets",
                 .settings = https_on("fd00::1"),
                 .route = via("http://[fd00::1]:3128")},
        RouteRow{.what = "exception by name",
                 .settings = with_exceptions({"releases.norvak.example"}),
                 .route = direct()},
        RouteRow{.what = "exception in other letter case with blanks",
                 .settings = with_exceptions({" RELEASES.Norvak.example "}),
                 .route = direct()},
        RouteRow{.what = "wildcard exception",
                 .settings = with_exceptions({"*.norvak.example"}),
                 .route = direct()},
        RouteRow{.what = "wildcard does not cover the bare domain",
                 .settings = with_exceptions({"*.norvak.example"}),
                 .origin = "https://norvak.example",
                 .route = via(kHttps)},
        RouteRow{.what = "wildcard ends at a dot",
                 .settings = with_exceptions({"*.vak.example"}),
                 .route = via(kHttps)},
        RouteRow{.what = "other exceptions",
                 .settings = with_exceptions({"example.com", "*.local", ""}),
                 .route = via(kHttps)},
        RouteRow{.what = "simple host name excluded",
                 .settings =
                     [] {
                       auto s = https_on();
                       s.exclude_simple_hostnames = true;
                       return s;
                     }(),
                 .origin = "https://releases:8443",
                 .route = direct()},
        RouteRow{.what = "simple host name without the switch",
                 .settings = https_on(),
                 .origin = "https://releases:8443",
                 .route = via(kHttps)},
        RouteRow{.what = "an IPv6 origin is no simple host name",
                 .settings =
                     [] {
                       auto s = https_on();
                       s.exclude_simple_hostnames = true;
                       return s;
                     }(),
                 .origin = "https://[::1]:8443",
                 .route = via(kHttps)},
        RouteRow{.what = "IPv6 origin in the exceptions",
                 .settings = with_exceptions({"::1"}),
                 .origin = "https://[::1]:8443",
                 .route = direct()},
        RouteRow{.what = "automatic configuration's proxy over the manual one",
                 .settings = auto_config(answered({http_server("pac.corp.example", 8080)}),
                                         kHttpsAndSocks),
                 .route = via("http://pac.corp.example:8080")},
        RouteRow{.what = "automatic configuration says direct first",
                 .settings = auto_config(
                     answered({kDirectServer, http_server("pac.corp.example", 8080)}), https_on()),
                 .route = direct()},
        RouteRow{
            .what = "automatic configuration's unusable ways skipped",
            .settings = auto_config(answered(
                {http_server("", 8080),
                 {.kind = ProxyServer::Kind::socks, .host = "socks.pac.example", .port = 1081}})),
            .route = via("socks5h://socks.pac.example:1081")},
        RouteRow{.what = "automatic configuration with nothing usable: direct",
                 .settings = auto_config(answered({http_server("a b", 8080)}), https_on()),
                 .route = direct()},
        RouteRow{
            .what = "automatic configuration unanswered: direct with the note",
            .settings = auto_config(timed_out()),
            .route = direct("未能及时解析系统的自动代理配置（3000 毫秒内没有结果），已直接连接")},
        RouteRow{.what = "automatic configuration unanswered: the manual proxy with the note",
                 .settings = auto_config(timed_out(), https_on()),
                 .route = via(kHttps,
                              "未能及时解析系统的自动代理配置（3000 毫秒内没有结果），"
                              "已改用手动设置的代理")},
        RouteRow{.what = "discovery unanswered",
                 .settings =
                     [] {
                       SystemProxySettings s;
                       s.auto_discovery_enabled = true;
                       s.auto_config = {.state = AutoConfigAnswer::State::unanswered,
                                        .servers = {},
                                        .reason = {}};
                       return s;
                     }(),
                 .route = direct("未能及时解析系统的自动代理配置，已直接连接")},
        RouteRow{.what = "exceptions before automatic configuration",
                 .settings = with_exceptions({"*.norvak.example"}, auto_config(timed_out())),
                 .route = direct()},
        RouteRow{.what = "an origin that does not parse keeps the client's rule",
                 .settings = https_on(),
                 .origin = "https://rel eases/",
                 .route = kEnvironment}),
    nktest::RowName());

struct SettingsRow {
  std::string what;
  std::string dictionary;
  SystemProxySettings settings;
};

void PrintTo(const SettingsRow& row, std::ostream* out) { *out << row.what; }

class ProxySettingsFrom : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(ProxySettingsFrom, ReadsTheSystemKeys) {
  const auto& row = GetParam();
  auto value = nkbase::json::parse(row.dictionary);
  ASSERT_TRUE(value) << value.error().full_text();
  auto settings = nkupdate::download::proxy_settings_from(*value);
  ASSERT_TRUE(settings) << settings.error().full_text();
  EXPECT_EQ(*settings, row.settings);
}

INSTANTIATE_TEST_SUITE_P(
    Dictionaries, ProxySettingsFrom,
    ::testing::Values(
        SettingsRow{.what = "every key",
                    .dictionary = R"({"HTTPSEnable": 1, "HTTPSProxy": "h", "HTTPSPort": 3128,
                      "SOCKSEnable": 1, "SOCKSProxy": "s", "SOCKSPort": 1080,
                      "ExceptionsList": ["*.local", "169.254/16"], "ExcludeSimpleHostnames": 1,
                      "ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "http://p/x.pac",
                      "ProxyAutoDiscoveryEnable": 1, "HTTPEnable": 1, "HTTPSUser": "u"})",
                    .settings = {.https_enabled = true,
                                 .https_host = "h",
                                 .https_port = 3128,
                                 .socks_enabled = true,
                                 .socks_host = "s",
                                 .socks_port = 1080,
                                 .exceptions = {"*.local", "169.254/16"},
                                 .exclude_simple_hostnames = true,
                                 .auto_config_enabled = true,
                                 .auto_config_url = "http://p/x.pac",
                                 .auto_discovery_enabled = true,
                                 .auto_config = {}}},
        SettingsRow{.what = "switches as booleans and other numbers",
                    .dictionary = R"({"HTTPSEnable": true, "SOCKSEnable": 2,
                                      "ExcludeSimpleHostnames": false})",
                    .settings = {.https_enabled = true, .socks_enabled = true}},
        SettingsRow{.what = "zero is off", .dictionary = R"({"HTTPSEnable": 0})", .settings = {}},
        SettingsRow{.what = "members of other types count as absent",
                    .dictionary = R"({"HTTPSEnable": "1", "HTTPSProxy": 5, "HTTPSPort": "3128",
                      "SOCKSPort": 1.5, "ExceptionsList": "a", "ProxyAutoConfigEnable": null})",
                    .settings = {}},
        SettingsRow{.what = "exceptions that are no strings are skipped",
                    .dictionary = R"({"ExceptionsList": ["a", 1, null, ["b"], "c"]})",
                    .settings = {.exceptions = {"a", "c"}}}),
    nktest::RowName());

TEST(ProxySettingsFrom, RefusesAnythingButAnObject) {
  auto settings = nkupdate::download::proxy_settings_from(nkbase::json::Value::array());
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().full_text(), "proxy settings: not a JSON object");
}

// The stand-in file of the system's settings: only off macOS, where the system is read instead.
class StandinProxySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nkupdate::platform::Tools::system().osascript != nktest::standin_tools().osascript)
      GTEST_SKIP() << "macOS reads the system's own settings";
  }

  nkupdate::Result<SystemProxySettings> read(const std::optional<std::string>& content) {
    if (content) nktest::write_file(dir_.join("proxies.json"), *content);
    nktest::ScopedEnv file("NKDESK_STANDIN_PROXY_SETTINGS", dir_.join("proxies.json"));
    return nkupdate::download::system_proxy_settings(kOrigin, std::chrono::milliseconds(10));
  }

  nktest::TempDir dir_;
};

TEST_F(StandinProxySettings, AutomaticConfigurationStaysUnanswered) {
  auto settings =
      read(R"({"ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "http://p/x.pac"})");
  ASSERT_TRUE(settings) << settings.error().full_text();
  EXPECT_EQ(settings->auto_config.state, AutoConfigAnswer::State::unanswered);
  EXPECT_EQ(settings->auto_config.reason, "evaluated on macOS only");
}

TEST_F(StandinProxySettings, NoVariableNoProxy) {
  nktest::ScopedEnv file("NKDESK_STANDIN_PROXY_SETTINGS", std::nullopt);
  auto settings = nkupdate::download::system_proxy_settings(kOrigin, std::chrono::seconds(1));
  ASSERT_TRUE(settings) << settings.error().full_text();
  EXPECT_EQ(*settings, SystemProxySettings{});
}

TEST_F(StandinProxySettings, AFileThatCannotBeUsedFailsNamingIt) {
  const std::string prefix = "proxy settings stand-in " + dir_.join("proxies.json") + ": ";
  for (const auto& [content, cause] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "No such file or directory"},
           {"[1]", "proxy settings: not a JSON object"},
           {"{\"a\": " + std::string(70'000, '1') + "}", "larger than 65536 bytes"}}) {
    std::filesystem::remove(dir_.join("proxies.json"));
    auto settings = read(content);
    ASSERT_FALSE(settings) << cause;
    EXPECT_THAT(settings.error().full_text(), StartsWith(prefix));
    EXPECT_THAT(settings.error().full_text(), HasSubstr(cause));
  }
}

struct EnvironmentRow {
  std::string what;
  const char* name;
  const char* value;
  bool names_proxy;
};

void PrintTo(const EnvironmentRow& row, std::ostream* out) { *out << row.what; }

class EnvironmentNamesProxy : public ::testing::TestWithParam<EnvironmentRow> {};

TEST_P(EnvironmentNamesProxy, AsTheClientReadsIt) {
  NoProxyEnvironment none;
  nktest::ScopedEnv set(GetParam().name, GetParam().value);
  EXPECT_EQ(nkupdate::download::environment_names_proxy(), GetParam().names_proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, EnvironmentNamesProxy,
    ::testing::Values(EnvironmentRow{"https_proxy", "https_proxy", "http://p:1", true},
                      EnvironmentRow{"HTTPS_PROXY", "HTTPS_PROXY", "http://p:1", true},
                      EnvironmentRow{"all_proxy", "all_proxy", "socks5h://p:1", true},
                      EnvironmentRow{"ALL_PROXY", "ALL_PROXY", "socks5h://p:1", true},
                      EnvironmentRow{"empty is unset", "HTTPS_PROXY", "", false},
                      EnvironmentRow{"HTTP_PROXY is for plain HTTP", "HTTP_PROXY", "http://p:1",
                                     false},
                      EnvironmentRow{"NO_PROXY names no proxy", "NO_PROXY", "*", false}),
    nktest::RowName());

TEST(ProxyCredentials, NeverInAnErrorText) {
  NoProxyEnvironment none;
  nktest::ScopedEnv https("HTTPS_PROXY", "foo://user:secret@127.0.0.1:1");
  nktest::ScopedEnv all("all_proxy", "us er:sec ret@127.0.0.1:2");
  EXPECT_EQ(nkupdate::download::without_proxy_credentials(
                "Unsupported proxy scheme for 'foo://user:secret@127.0.0.1:1'"),
            "Unsupported proxy scheme for 'foo://***@127.0.0.1:1'");
  EXPECT_EQ(nkupdate::download::without_proxy_credentials(
                "Unsupported proxy syntax in 'us er:sec ret@127.0.0.1:2'"),
            "Unsupported proxy syntax in '***@127.0.0.1:2'");
  EXPECT_EQ(nkupdate::download::without_proxy_credentials("Failed to connect"),
            "Failed to connect");
}

// A port on 127.0.0.1 that refuses connections: bound, never listening, held while it lives.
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

// Requests through real proxy processes: the route reaches the client, and each way a proxy
// can say no has its message.
struct ThroughRow {
  std::string what;
  ProxyProcess::Protocol protocol;
  ProxyProcess::Answer answer;
  const char* error_start;  // null: the request succeeds
  const char* request;      // the proxy's record, "{origin}" for the server's host and port
};

void PrintTo(const ThroughRow& row, std::ostream* out) { *out << row.what; }

class ProxyAgent : public ::testing::Test {
 protected:
  void SetUp() override { server_.on(kPath, nktest::respond(200, "manifest")); }

  std::string fill(std::string text) const {
    if (auto at = text.find("{origin}"); at != std::string::npos)
      text.replace(at, 8, server_.origin().substr(std::string("https://").size()));
    return text;
  }

  static constexpr const char* kPath = "/channels/stable.json";
  NoProxyEnvironment none_;
  nktest::HttpsServer server_;
  nkupdate::download::AgentOptions options_ = server_.agent_options();
};

class ThroughProxy : public ProxyAgent, public ::testing::WithParamInterface<ThroughRow> {};

TEST_P(ThroughProxy, AnswersAsTheProxyDoes) {
  const auto& row = GetParam();
  ProxyProcess proxy(row.protocol, row.answer);
  options_.proxy = via(proxy.url());
  auto body = nkupdate::download::fetch_manifest(server_.url(kPath), options_);
  if (row.error_start == nullptr) {
    ASSERT_TRUE(body) << body.error().full_text();
    EXPECT_EQ(*body, "manifest");
  } else {
    ASSERT_FALSE(body);
    EXPECT_THAT(body.error().full_text(), StartsWith(row.error_start));
  }
  EXPECT_THAT(proxy.requests(), ElementsAre(fill(row.request)));
  EXPECT_EQ(server_.hits(kPath), row.error_start == nullptr ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ThroughProxy,
    ::testing::Values(ThroughRow{"HTTP tunnel", ProxyProcess::Protocol::http,
                                 ProxyProcess::Answer::tunnel, nullptr, "tunnel {origin}"},
                      ThroughRow{"SOCKS5 tunnel", ProxyProcess::Protocol::socks5,
                                 ProxyProcess::Answer::tunnel, nullptr, "tunnel {origin}"},
                      ThroughRow{"HTTP proxy asks for a login", ProxyProcess::Protocol::http,
                                 ProxyProcess::Answer::login, kLogin, "login {origin}"},
                      ThroughRow{"SOCKS5 proxy asks for a login", ProxyProcess::Protocol::socks5,
                                 ProxyProcess::Answer::login, kLogin, "login -"},
                      ThroughRow{"HTTP proxy refuses", ProxyProcess::Protocol::http,
                                 ProxyProcess::Answer::refuse, kNoTunnel, "refuse {origin}"},
                      ThroughRow{"SOCKS5 proxy refuses", ProxyProcess::Protocol::socks5,
                                 ProxyProcess::Answer::refuse, kNoTunnel, "refuse {origin}"}),
    nktest::RowName());

// The environment's proxy with a login: used, refused by the proxy, and its password in no text.
TEST_F(ProxyAgent, EnvironmentCredentialsAreSentButNeverShown) {
  ProxyProcess proxy(ProxyProcess::Protocol::http, ProxyProcess::Answer::login);
  nktest::ScopedEnv https("HTTPS_PROXY",
                          "http://user:secret@127.0.0.1:" + std::to_string(proxy.port()));
  auto body = nkupdate::download::fetch_manifest(server_.url(kPath), options_);
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().full_text(), StartsWith(kLogin));
  EXPECT_THAT(body.error().full_text(), Not(HasSubstr("secret")));
  EXPECT_THAT(proxy.requests(), ElementsAre(fill("login {origin} credentials")));
}

// Direct means direct, whatever the environment names.
TEST_F(ProxyAgent, DirectRouteIgnoresTheEnvironment) {
  ProxyProcess proxy(ProxyProcess::Protocol::http, ProxyProcess::Answer::tunnel);
  nktest::ScopedEnv https("HTTPS_PROXY", proxy.url());
  options_.proxy = direct();
  auto body = nkupdate::download::fetch_manifest(server_.url(kPath), options_);
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_THAT(proxy.requests(), IsEmpty());
}

// A failure to connect says first why no proxy was used; a server's answer does not.
TEST_F(ProxyAgent, TheNoteComesWithAFailureToConnectOnly) {
  options_.proxy = direct("未能及时解析系统的自动代理配置，已直接连接");
  ClosedPort closed;
  auto refused = nkupdate::download::fetch_manifest(
      "https://127.0.0.1:" + std::to_string(closed.port()) + kPath, options_);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full_text(),
              StartsWith("未能及时解析系统的自动代理配置，已直接连接: "));
  server_.on("/missing", nktest::respond(404, ""));
  auto missing = nkupdate::download::fetch_manifest(server_.url("/missing"), options_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "检查更新失败：HTTP 404 Not Found");
}

}  // namespace
}  // namespace download_proxy_test
