// A publish stopped by a signal after its package is built and before anything is placed: the
// release directory stays as the last publish left it, and what a killed run could not clean up
// goes with the next publish.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kit/bundle_builder.h"
#include "kit/check_gate.h"
#include "kit/child_process.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/release_tool.h"
#include "kit/temp_dir.h"
#include "kit/tree_snapshot.h"

namespace publish_interrupt_test {
namespace {

constexpr const char* kOrigin = "https://updates.example.com";

struct Row {
  const char* what;
  int signal;
};

class PublishedOnce : public ::testing::Test {
 protected:
  PublishedOnce() {
    nktest::build_bundle(dir_.join("first.app"), "1.4.0");
    auto first = nktest::nkrelease(
        nktest::publish_args(dir_.join("first.app"), keys_, www(), kOrigin, "norvak-desk-1-4-0"));
    EXPECT_EQ(first.status, 0) << first.err;
    nktest::build_bundle(dir_.join("next.app"), "1.5.0");
  }

  std::string www() const { return dir_.join("www"); }
  std::vector<std::string> next_args() const {
    return nktest::publish_args(dir_.join("next.app"), keys_, www(), kOrigin, "norvak-desk-1-5-0");
  }

  nktest::TempDir dir_;
  nktest::PublisherKeys keys_{dir_};
};

class InterruptedPublish : public PublishedOnce, public ::testing::WithParamInterface<Row> {};

TEST_P(InterruptedPublish, LeavesTheDirectoryAsTheLastPublishLeftIt) {
  const auto before = nktest::tree_snapshot(www());
  nktest::PackageCheckGate gate(dir_);
  auto args = next_args();
  args.insert(args.begin(), gate.tool());
  nktest::SpawnedProcess publisher(NK_RELEASE_CHILD_PATH, args, {}, dir_.join("child.log"));
  ASSERT_TRUE(nktest::wait_until([&] { return gate.reached(publisher.pid()); }))
      << nktest::content_of(dir_.join("child.log")).value_or("");
  publisher.send(GetParam().signal);
  gate.open();
  EXPECT_EQ(publisher.wait(), 128 + GetParam().signal);

  if (GetParam().signal != SIGKILL) {
    EXPECT_EQ(nktest::tree_snapshot(www()), before);
    return;
  }
  // Nothing runs in a killed process; the next writer clears what it left.
  auto again = nktest::nkrelease(next_args());
  ASSERT_EQ(again.status, 0) << again.err;
  std::vector<std::string> paths;
  for (const auto& [path, facts] : nktest::tree_snapshot(www())) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{".", "channels", "channels/stable.json", "releases",
                                             "releases/1.4.0", "releases/1.4.0/release.zip",
                                             "releases/1.5.0", "releases/1.5.0/release.zip"}));
}

// Only the exact names a writer draws go; a look-alike may be the publisher's own file.
TEST_F(PublishedOnce, NextPublishClearsDrawnNamesOnly) {
  const std::vector<std::string> drawn = {
      ".nkrelease-staging-abC123/release.zip", "channels/.stable.json.QwErT1",
      "releases/1.4.0/.release.zip.AbC123", "releases/1.4.0/.release.zip.AbC123.x9Y8z7"};
  const std::vector<std::string> kept = {
      ".nkrelease-staging-abC1234", "channels/.stable.json.QwErT1.old",
      "releases/1.4.0/.release.zip.AbC12", "releases/1.4.0/.release.zip.AbC123.x9Y8z"};
  std::filesystem::create_directory(www() + "/.nkrelease-staging-abC123");
  for (const auto& name : drawn) nktest::write_file(www() + "/" + name, "left");
  for (const auto& name : kept) nktest::write_file(www() + "/" + name, "mine");

  auto again = nktest::nkrelease(next_args());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(nktest::exists(www() + "/.nkrelease-staging-abC123"));
  for (const auto& name : drawn) EXPECT_FALSE(nktest::exists(www() + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_EQ(nktest::read_file(www() + "/" + name), "mine") << name;
}

// Where a link may stand in the release directory, pointing out of it at names of a leftover's
// shape: the sweep of a command (here a remove that finds nothing to remove) walks none of them.
struct LinkRow {
  const char* what;
  // Puts the link into `www`, leading to `outside`.
  std::function<void(const std::string& www, const std::string& outside)> place;
  // Links in `www` of a leftover's name, which go as links.
  std::vector<std::string> gone;
};

void PrintTo(const LinkRow& row, std::ostream* out) { *out << row.what; }

class LinkOutOfTheReleaseDirectory : public PublishedOnce,
                                     public ::testing::WithParamInterface<LinkRow> {};

TEST_P(LinkOutOfTheReleaseDirectory, IsNeverFollowedByTheSweep) {
  const std::string outside = dir_.join("outside");
  const std::vector<std::string> leftover_shaped = {
      ".nkrelease-staging-abC123", ".release.zip.abcdef", ".release.zip.ghijkl.mnopqr",
      ".stable.json.QwErT1"};
  // A directory inside too, which a walk through a link to "releases" would take for a version.
  std::filesystem::create_directories(outside + "/1.0.0");
  for (const auto& name : leftover_shaped) {
    nktest::write_file(outside + "/" + name, "outside");
    nktest::write_file(outside + "/1.0.0/" + name, "outside");
  }
  GetParam().place(www(), outside);

  auto run = nktest::nkrelease({"remove", "--release-dir", www(), "--key", keys_.secret, "--origin",
                                kOrigin, "--id", "nothing"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(nktest::names_in(outside + "/1.0.0"), leftover_shaped) << run.err;
  auto top = leftover_shaped;
  top.push_back("1.0.0");
  EXPECT_EQ(nktest::names_in(outside), top) << run.err;
  for (const auto& name : GetParam().gone) EXPECT_FALSE(nktest::exists(www() + "/" + name)) << name;
}

const LinkRow kLinks[] = {
    {"version directory",
     [](const std::string& www, const std::string& outside) {
       std::filesystem::create_directory_symlink(outside, www + "/releases/1.0.0");
     },
     {}},
    {"releases",
     [](const std::string& www, const std::string& outside) {
       std::filesystem::rename(www + "/releases", www + "/../releases-moved");
       std::filesystem::create_directory_symlink(outside, www + "/releases");
     },
     {}},
    {"channels",
     [](const std::string& www, const std::string& outside) {
       std::filesystem::rename(www + "/channels", www + "/../channels-moved");
       std::filesystem::create_directory_symlink(outside, www + "/channels");
     },
     {}},
    {"leftover name",
     [](const std::string& www, const std::string& outside) {
       std::filesystem::create_symlink(outside + "/.release.zip.abcdef",
                                       www + "/releases/1.4.0/.release.zip.AbC123");
       std::filesystem::create_directory_symlink(outside, www + "/.nkrelease-staging-xyZ789");
     },
     {"releases/1.4.0/.release.zip.AbC123", ".nkrelease-staging-xyZ789"}},
};
INSTANTIATE_TEST_SUITE_P(Links, LinkOutOfTheReleaseDirectory, ::testing::ValuesIn(kLinks),
                         nktest::RowName());

const Row kSignals[] = {
    {"interrupt", SIGINT},
    {"terminate", SIGTERM},
    {"kill", SIGKILL},
};
INSTANTIATE_TEST_SUITE_P(Rows, InterruptedPublish, ::testing::ValuesIn(kSignals),
                         nktest::RowName());

}  // namespace
}  // namespace publish_interrupt_test
