/*
 * Checks how the recovery agent's label is derived and when disarming deletes its property list.
 * The label depends on the updates path alone, so the parameterised test can use it to build the
 * file name that disarm_recovery looks for under the home directory. Each case lays out a marker,
 * an agent and a second agent, sets or clears HOME, calls disarm_recovery once and looks at which
 * files are left.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "nkupdate/platform.h"

namespace platform_recovery_test {
namespace {

using nktest::exists;
using nkupdate::platform::disarm_recovery;
using nkupdate::platform::recovery_label;
using nkupdate::store::Layout;

TEST(RecoveryLabel, FirstSixteenDigitsOfTheUpdatesPathsDigest) {
  // Expected digests computed with sha256sum over the path's bytes.
  const struct {
    const char* updates;
    const char* label;
  } cases[] = {
      {"/Users/u/Library/Application Support/voz.ovizizoved.are.updates",
       "zav.eziridoviz.update-recovery-990c5a3f69efb0ad"},
      {"/a/b/c.updates", "zav.eziridoviz.update-recovery-074b03e038b71cfc"},
      // Bytes, not a normalised path: a trailing separator gives another label.
      {"/a/b/c.updates/", "zav.eziridoviz.update-recovery-fb0324154aff15a6"},
      {"/a/b/\xff.updates", "zav.eziridoviz.update-recovery-e013519834991214"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updates);
    // The data directory plays no part.
    EXPECT_EQ(recovery_label(Layout{"/x/y/z", c.updates}), c.label);
    EXPECT_EQ(recovery_label(Layout{"/other/data/dir", c.updates}), c.label);
  }
}

// The two outcomes are separate: an agent changed since it was marked stays while its marker goes.
// marker_stays is also false where no marker was written, since the check is plain existence.
struct DisarmCase {
  const char* what;
  const char* marker;  // nullptr: no marker file
  const char* agent;   // nullptr: no property list
  bool home_set;
  bool agent_stays;
  bool marker_stays;
};

class DisarmRecovery : public ::testing::TestWithParam<DisarmCase> {};

TEST_P(DisarmRecovery, RemovesOnlyTheAgentTheMarkerDescribes) {
  const DisarmCase& c = GetParam();
  nktest::TempDir dir;
  const Layout layout = *Layout::create(dir.join("home/data/voz.ovizizoved.are"));
  const std::string home = dir.join("home");
  const std::string agents = home + "/Library/LaunchAgents";
  std::filesystem::create_directories(agents);
  const std::string marker = layout.updates + "/recovery-registered";
  const std::string agent = agents + "/" + recovery_label(layout) + ".plist";
  // An agent of another updates directory with the marker's bytes is never ours.
  const std::string other_agent =
      agents + "/" + recovery_label(Layout{"", layout.updates + "-other"}) + ".plist";
  // A null pointer leaves the file out, while an empty string creates an empty one, so both_empty
  // compares two real files of zero bytes.
  if (c.marker != nullptr) nktest::write_file(marker, c.marker);
  if (c.agent != nullptr) nktest::write_file(agent, c.agent);
  nktest::write_file(other_agent, c.marker != nullptr ? c.marker : "x");
  // The guard has to exist before disarm_recovery runs and outlive the call. With HOME unset, both
  // the agent and the marker are expected to stay.
  nktest::ScopedEnv env("HOME", c.home_set ? std::optional(home) : std::nullopt);

  disarm_recovery(layout);

  EXPECT_EQ(exists(agent), c.agent_stays);
  EXPECT_EQ(exists(marker), c.marker_stays);
  EXPECT_TRUE(exists(other_agent));
  // The cases that keep the agent all supply its bytes, so c.agent is not null here.
  if (c.agent_stays) {
    EXPECT_EQ(nktest::read_file(agent), c.agent);
  }
}

constexpr const char* kPlist = "<?xml version=\"1.0\"?>\n<plist><dict/></plist>\n";
// Differs from kPlist by one trailing space, enough to make the agent no longer the marked one.
constexpr const char* kChangedPlist = "<?xml version=\"1.0\"?>\n<plist><dict/></plist>\n ";

INSTANTIATE_TEST_SUITE_P(
    Cases, DisarmRecovery,
    ::testing::Values(DisarmCase{"equal_bytes", kPlist, kPlist, true, false, false},
                      DisarmCase{"agent_changed_since_marked", kPlist, kChangedPlist, true, true,
                                 false},
                      DisarmCase{"both_empty", "", "", true, false, false},
                      DisarmCase{"no_agent", kPlist, nullptr, true, false, false},
                      DisarmCase{"no_marker", nullptr, kPlist, true, true, false},
                      DisarmCase{"home_unset", kPlist, kPlist, false, true, true}),
    nktest::RowName());

}  // namespace
}  // namespace platform_recovery_test
