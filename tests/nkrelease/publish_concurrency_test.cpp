// Two writers of one release directory at once: they take turns, or the second one says why it
// gave up; neither release is ever lost.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "installer/steps.h"
#include "kit/bundle_builder.h"
#include "kit/check_gate.h"
#include "kit/child_process.h"
#include "kit/file_facts.h"
#include "kit/release_tool.h"
#include "kit/temp_dir.h"
#include "kit/tree_snapshot.h"

namespace publish_concurrency_test {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr const char* kOrigin = "https://updates.example.com";

// Prepares two bundles of different versions but publishes neither; each test decides how the two
// publishes overlap.
class ConcurrentPublish : public ::testing::Test {
 protected:
  ConcurrentPublish() {
    build("a.app", "1.4.0");
    build("b.app", "1.5.0");
  }

  // A bundle of `version` with some megabytes that do not deflate, so that a publish takes a
  // while.
  void build(const std::string& name, const std::string& version) {
    std::filesystem::create_directories(dir_.join(name + "/Contents/Resources"));
    // The fixed seed gives the same bytes on each run. 4 << 20 is 4,194,304 bytes, and one
    // generator call fills one of them with its low eight bits.
    std::mt19937 bits(7);
    std::string media(4 << 20, '\0');
    std::ranges::generate(media, [&] { return static_cast<char>(bits()); });
    // Written before build_bundle, which seals the bundle; a file added afterwards would be
    // missing from the seal.
    nktest::write_file(dir_.join(name + "/Contents/Resources/media.bin"), media);
    nktest::build_bundle(dir_.join(name), version);
  }

  std::string www() const { return dir_.join("www"); }
  std::vector<std::string> args(const std::string& name, const std::string& id) const {
    return nktest::publish_args(dir_.join(name), keys_, www(), kOrigin, id);
  }
  // Puts the gate's tool in front of the publish arguments, for use with NK_RELEASE_CHILD_PATH.
  // The list is taken by value, so the caller's copy is not changed.
  std::vector<std::string> gated(const nktest::PackageCheckGate& gate, std::vector<std::string> a) {
    a.insert(a.begin(), gate.tool());
    return a;
  }
  // Falls back to an empty string when there is no content to read, so a test can poll a log that
  // the child has not created yet.
  std::string log(const std::string& name) const {
    return nktest::content_of(dir_.join(name)).value_or("");
  }

  // Reads the manifest through the installer's own check, so a correct list also proves a valid
  // signature. If the check fails, the failure is recorded and the list comes back empty.
  std::vector<std::string> listed_ids() {
    auto manifest = installer::verify_manifest(
        keys_.public_key, nktest::read_file(www() + "/channels/stable.json"), 0);
    EXPECT_TRUE(manifest) << manifest.error().full_text();
    std::vector<std::string> ids;
    // value_or returns a temporary; binding the loop to its releases member keeps the whole
    // temporary alive until the loop ends.
    for (const auto& release : manifest.value_or(nkupdate::manifest::Manifest{}).releases)
      ids.push_back(release.id);
    return ids;
  }

  nktest::TempDir dir_;
  nktest::PublisherKeys keys_{dir_};
};

// Both processes start before either is waited for, and nothing fixes which one writes first, so
// the ids are compared in any order.
TEST_F(ConcurrentPublish, TwoProgramsStartedTogetherBothEndListed) {
  nktest::SpawnedProcess a(NK_RELEASE_PATH, args("a.app", "a-1-4-0"), {}, dir_.join("a.log"));
  nktest::SpawnedProcess b(NK_RELEASE_PATH, args("b.app", "b-1-5-0"), {}, dir_.join("b.log"));
  EXPECT_EQ(a.wait(), 0) << log("a.log");
  EXPECT_EQ(b.wait(), 0) << log("b.log");
  EXPECT_THAT(listed_ids(), UnorderedElementsAre("a-1-4-0", "b-1-5-0"));
}

TEST_F(ConcurrentPublish, ASecondPublishWaitsForTheFirstAndBothEndListed) {
  nktest::PackageCheckGate gate(dir_);
  nktest::SpawnedProcess a(NK_RELEASE_CHILD_PATH, gated(gate, args("a.app", "a-1-4-0")), {},
                           dir_.join("a.log"));
  // The second publish must not start before the first is at the gate, or it could take the
  // directory first and the roles would be swapped.
  ASSERT_TRUE(nktest::wait_until([&] { return gate.reached(a.pid()); })) << log("a.log");
  // The first holds the directory with its package built; the second gets as far as it may.
  nktest::SpawnedProcess b(NK_RELEASE_CHILD_PATH, gated(gate, args("b.app", "b-1-5-0")), {},
                           dir_.join("b.log"));
  // Either outcome ends the wait. If the second run reached the gate without waiting, the test
  // would go on and fail on the missing message below instead of running into the time limit.
  ASSERT_TRUE(nktest::wait_until([&] {
    return gate.reached(b.pid()) || log("b.log").find("waiting") != std::string::npos;
  })) << log("b.log");
  gate.open();
  EXPECT_EQ(a.wait(), 0) << log("a.log");
  EXPECT_EQ(b.wait(), 0) << log("b.log");
  EXPECT_THAT(log("b.log"), HasSubstr("nkrelease publish: waiting for another nkrelease command "
                                      "that is writing " +
                                      www() + "\n"));
  EXPECT_THAT(listed_ids(), UnorderedElementsAre("a-1-4-0", "b-1-5-0"));
}

TEST_F(ConcurrentPublish, ASecondPublishThatMayNotWaitGivesUpAndWritesNothing) {
  nktest::PackageCheckGate gate(dir_);
  nktest::SpawnedProcess a(NK_RELEASE_CHILD_PATH, gated(gate, args("a.app", "a-1-4-0")), {},
                           dir_.join("a.log"));
  ASSERT_TRUE(nktest::wait_until([&] { return gate.reached(a.pid()); })) << log("a.log");
  // Taken while the first publish stands at the gate, so the snapshot includes its unfinished
  // files and nothing else is changing the tree.
  const auto before = nktest::tree_snapshot(www());
  auto b_args = args("b.app", "b-1-5-0");
  b_args.insert(b_args.end(), {"--lock-wait", "0"});
  // Run without the gate: this call has to return while the gate is still closed.
  auto b = nktest::nkrelease(b_args);
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.err, "nkrelease publish: " + www() +
                       ": another nkrelease command is writing this release directory; try again "
                       "when it has finished (waited 0 s)\n");
  // Must be compared before the gate opens, because the first publish then goes on writing into
  // the same tree.
  EXPECT_EQ(nktest::tree_snapshot(www()), before);
  gate.open();
  EXPECT_EQ(a.wait(), 0) << log("a.log");
  EXPECT_THAT(listed_ids(), UnorderedElementsAre("a-1-4-0"));
}

}  // namespace
}  // namespace publish_concurrency_test
