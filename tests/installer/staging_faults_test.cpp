// The staging directory's life with each of its system calls failing in turn: whatever fails,
// nothing of it is left in the installation directory, and nothing outside it is touched.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/staging.h"
#include "kit/fault_sweep.h"
#include "kit/file_facts.h"
#include "kit/temp_dir.h"

namespace staging_faults_test {
namespace {

// What a run leaves in the staging directory: the package, an unpacked bundle, the bundle
// moved aside, and a link out of it.
void fill(const std::string& staging, const std::string& outside) {
  std::filesystem::create_directories(staging + "/NkDeskLink.app/Contents/MacOS");
  std::filesystem::create_directories(staging + "/NkDeskLink.app/Contents/Resources/en.lproj");
  std::filesystem::create_directories(staging + "/previous.app/Contents");
  nktest::write_file(staging + "/release.zip", std::string(5000, 'z'));
  nktest::write_file(staging + "/NkDeskLink.app/Contents/Info.plist", "plist");
  nktest::write_file(staging + "/NkDeskLink.app/Contents/MacOS/norvak-desk", "bin", 0755);
  nktest::write_file(staging + "/NkDeskLink.app/Contents/Resources/en.lproj/a.strings", "a");
  nktest::write_file(staging + "/previous.app/Contents/Info.plist", "old");
  ASSERT_EQ(::symlink(outside.c_str(), (staging + "/NkDeskLink.app/Contents/link").c_str()), 0);
}

TEST(StagingFaults, NothingOfTheDirectoryIsLeft) {
  nktest::TempDir dir;
  const std::string apps = dir.join("Applications");
  const std::string outside = dir.join("outside");
  std::filesystem::create_directories(outside);
  nktest::write_file(outside + "/keep", "mine");

  nktest::FaultSweep sweep;
  sweep.prepare = [&] {
    std::filesystem::remove_all(apps);
    std::filesystem::create_directories(apps);
  };
  sweep.operation = [&]() -> nkupdate::Result<void> {
    auto staging = NK_TRY(installer::StagingDirectory::create(apps));
    fill(staging.path(), outside);
    return {};
  };
  sweep.check = [&](const nktest::FaultRun&) {
    EXPECT_EQ(nktest::names_in(apps), std::vector<std::string>{});
    EXPECT_EQ(nktest::names_in(outside), std::vector<std::string>{"keep"});
    EXPECT_EQ(nktest::content_of(outside + "/keep"), "mine");
  };
  EXPECT_GT(nktest::run_sweep(sweep), 20);
}

}  // namespace
}  // namespace staging_faults_test
