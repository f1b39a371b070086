// nkrelease remove: a release taken out of a published manifest, which is signed again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installer/steps.h"
#include "kit/bundle_builder.h"
#include "kit/file_facts.h"
#include "kit/release_tool.h"
#include "kit/temp_dir.h"
#include "kit/tree_snapshot.h"

namespace cli_remove_test {
namespace {

using nktest::nkrelease;
using ::testing::HasSubstr;

constexpr const char* kOrigin = "https://updates.example.com";

class RemoveCommand : public ::testing::Test {
 protected:
  // Publishes three releases in a fixed order, so the one in the middle can be removed and the
  // order of the rest checked. The body needs dir_ and keys_, which are initialised before it
  // runs.
  RemoveCommand() {
    for (const auto& [name, version, id] :
         {std::tuple{"a.app", "1.4.0", "a-1-4-0"}, std::tuple{"b.app", "1.5.0", "b-1-5-0"},
          std::tuple{"c.app", "1.6.0", "c-1-6-0"}}) {
      nktest::build_bundle(dir_.join(name), version);
      auto run = nkrelease(nktest::publish_args(dir_.join(name), keys_, www(), kOrigin, id));
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }

  std::string www() const { return dir_.join("www"); }
  // The origin defaults to the one the releases were published under; a different one is passed
  // only to provoke a refusal.
  nktest::CommandResult remove(const std::string& id, const std::string& origin = kOrigin) {
    return nkrelease(
        {"remove", "--release-dir", www(), "--key", keys_.secret, "--origin", origin, "--id", id});
  }

  nktest::TempDir dir_;
  nktest::PublisherKeys keys_{dir_};
};

TEST_F(RemoveCommand, TakesTheReleaseOutKeepsTheOthersInOrderAndSignsAgain) {
  auto run = remove("b-1-5-0");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("removed release b-1-5-0 (version 1.5.0)\n"));
  EXPECT_THAT(run.out, HasSubstr("wrote " + www() + "/channels/stable.json: signed, releases 2"));
  // Verifies against the real clock, so the manifest signed again must also still be valid now.
  const auto now = std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1);
  auto manifest = installer::verify_manifest(
      keys_.public_key, nktest::read_file(www() + "/channels/stable.json"), now);
  ASSERT_TRUE(manifest) << manifest.error().full_text();
  // Three were published and one removed, which matches the "releases 2" in the command's output.
  ASSERT_EQ(manifest->releases.size(), 2u);
  EXPECT_EQ(manifest->releases[0].id, "a-1-4-0");
  EXPECT_EQ(manifest->releases[1].id, "c-1-6-0");
  // Caches may still serve the manifest that lists it, so its package stays.
  EXPECT_TRUE(nktest::exists(www() + "/releases/1.5.0/release.zip"));
  EXPECT_EQ(nktest::names_in(www() + "/channels"), std::vector<std::string>{"stable.json"});
}

TEST_F(RemoveCommand, RefusesWhatItCannotDoAndWritesNothing) {
  // Must come before the table, because filling in the table already runs the remove commands.
  const auto before = nktest::tree_snapshot(www());
  struct Case {
    const char* what;
    // Holds the result of a command that has finished by the time the loop starts, so the loop
    // only inspects output. The row with another origin asks for 1.5.0 but expects the URL of
    // 1.4.0, the first release listed: the origin is checked against releases other than the one
    // being removed.
    nktest::CommandResult run;
    std::string message;
  } cases[] = {
      {"an id not listed", remove("d-1-7-0"),
       www() + "/channels/stable.json: no release \"d-1-7-0\" is listed"},
      {"another origin", remove("b-1-5-0", "https://cdn.example.com"),
       www() + "/channels/stable.json: " + kOrigin +
           "/releases/1.4.0/release.zip: 安装包地址不属于正式下载源"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run.status, 1);
    EXPECT_EQ(c.run.err, "nkrelease remove: " + c.message + "\n");
    EXPECT_EQ(c.run.out, "");
  }
  // One comparison after both runs covers them together, packages and manifest alike.
  EXPECT_EQ(nktest::tree_snapshot(www()), before);
}

}  // namespace
}  // namespace cli_remove_test
