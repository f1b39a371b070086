#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "installer/steps.h"
#include "kit/fake_tools.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkrelease/sign.h"

namespace steps_trust_test {
namespace {

using nkupdate::manifest::Manifest;
using nkupdate::manifest::Release;

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Release release(const std::string& id, const std::string& version, const std::string& min_os,
                const std::string& arch = "x86_64") {
  Release r = nktest::valid_release(id, version);
  r.min_os = min_os;
  r.arch = arch;
  return r;
}

class ChooseReleaseTest : public ::testing::Test {
 protected:
  ChooseReleaseTest() {
    settings_.public_key = nkrelease::public_key_text(keys_);
    settings_.tools = nktest::standin_tools();
    settings_.tools.sw_vers = dir_.join("sw_vers");
    system_is("echo 14.5");
  }
  void system_is(const std::string& script) {
    nktest::write_script(settings_.tools.sw_vers, script + "\n");
  }
  std::string document(const Manifest& manifest) {
    return *nkrelease::sign_manifest(manifest, keys_);
  }

  nktest::TempDir dir_;
  nkrelease::KeyPair keys_ = nkrelease::generate_key_pair();
  installer::Settings settings_;
};

TEST_F(ChooseReleaseTest, PicksTheNewestReleaseThisMacCanRun) {
  Manifest manifest = nktest::manifest_of(
      {release("old", "1.0.0", "13.0"), release("arm", "3.0.0", "13.0", "aarch64"),
       release("new", "2.0.0", "14.5"), release("future", "2.1.0", "15.0")});
  auto chosen = installer::choose_release(settings_, document(manifest));
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(*chosen, release("new", "2.0.0", "14.5"));

  system_is("echo 15.1");
  chosen = installer::choose_release(settings_, document(manifest));
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(chosen->id, "future");
}

TEST_F(ChooseReleaseTest, Refusals) {
  const Manifest good = nktest::manifest_of({release("a", "1.0.0", "14.0")});
  auto with = [&](std::function<void(Manifest&)> change) {
    Manifest m = good;
    change(m);
    return document(m);
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<std::string()> doc;
    const char* error;
  } cases[] = {
      {"internal channel", [] {}, [&] { return with([](Manifest& m) { m.channel = "internal"; }); },
       "更新清单渠道与此安装包不一致"},
      {"expired a second ago", [] {},
       [&] { return with([](Manifest& m) { m.expires_at = now() - 1; }); },
       "更新清单过期或协议不兼容"},
      {"signed with another key", [] {},
       [&] { return *nkrelease::sign_manifest(good, nkrelease::generate_key_pair()); },
       "Ed25519 signature does not verify"},
      {"key text of the wrong length", [&] { settings_.public_key = "AAAA"; },
       [&] { return document(good); }, "更新公钥必须为 32 字节"},
      {"nothing for this system", [&] { system_is("echo 13.6"); }, [&] { return document(good); },
       "当前系统没有可安装的正式版本"},
      {"empty manifest", [] {}, [&] { return with([](Manifest& m) { m.releases.clear(); }); },
       "当前系统没有可安装的正式版本"},
      {"system version tool fails", [&] { system_is("exit 1"); }, [&] { return document(good); },
       "无法确定系统版本"},
      {"system version of four parts", [&] { system_is("echo 14.2.1.1"); },
       [&] { return document(good); }, "系统版本无效"},
  };
  for (const auto& c : cases) {
    settings_.public_key = nkrelease::public_key_text(keys_);
    system_is("echo 14.5");
    c.arrange();
    auto chosen = installer::choose_release(settings_, c.doc());
    ASSERT_FALSE(chosen) << c.what;
    EXPECT_EQ(chosen.error().message(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace steps_trust_test
