/*
 * Builds small app bundles on disk, packs them into release archives and opens the results with
 * libzip and a JSON parser, so the checks do not rest on the packer's own report. The seal is a
 * JSON file inside the bundle that maps relative paths to SHA-256 digests; build_bundle already
 * leaves one there. The last test goes through the package and seal subcommands instead of calling
 * the library directly.
 */
#include "nkrelease/package.h"

#include <algorithm>
#include <vector>

#include "nkrelease/cli.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "kit/bundle_builder.h"
#include "kit/temp_dir.h"
#include "nkbase/digest.h"
#include "nkrelease/seal.h"

namespace package_test {
namespace {

TEST(PackageTest, PutsTheBundleUnderPayloadAndDescribesIt) {
  nktest::TempDir dir;
  const std::string bundle = dir.join("B.app");
  nktest::build_bundle(bundle);
  const std::string out = dir.join("release.zip");
  auto info = nkrelease::build_package(bundle, out);
  ASSERT_TRUE(info) << info.error().full_text();

  // Size and digest must describe the finished archive on disk, so both are taken again from the
  // file.
  EXPECT_EQ(info->size, nktest::read_file(out).size());
  EXPECT_EQ(info->sha256, *nkbase::digest::sha256_file_hex(out));

  int code = 0;
  zip_t* archive = zip_open(out.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr);
  std::set<std::string> names;
  std::uint64_t unpacked = 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st), 0);
    names.insert(st.name);
    // Here st.size is the uncompressed size, so the sum is what the entries take up once unpacked.
    unpacked += st.size;
    // A name ending in a slash is a directory entry. It has no data to compress, so only file
    // entries must be deflated.
    if (std::string(st.name).back() != '/') {
      EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    }
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
  EXPECT_EQ(unpacked, info->unpacked_size);
  for (const char* name : {"payload/Contents/Info.plist", "payload/Contents/MacOS/norvak-desk",
                           "payload/Contents/_CodeSignature/CodeResources"})
    EXPECT_TRUE(names.count(name)) << name;
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the name begins with "payload/".
  for (const auto& name : names) EXPECT_EQ(name.rfind("payload/", 0), 0u) << name;
}

TEST(SealTest, ListsEveryFileButItself) {
  nktest::TempDir dir;
  const std::string bundle = dir.join("B.app");
  nktest::build_bundle(bundle);
  auto seal = nlohmann::json::parse(nktest::read_file(bundle + "/" + nkrelease::kSealPath));
  EXPECT_EQ(seal["identifier"], nktest::kBundleIdentifier);
  const auto& files = seal["files"];
  EXPECT_EQ(files.size(), 5u);
  // The seal cannot list itself: writing its own digest into it would change that digest.
  EXPECT_FALSE(files.contains(nkrelease::kSealPath));
  EXPECT_EQ(files["Contents/Info.plist"],
            *nkbase::digest::sha256_file_hex(bundle + "/Contents/Info.plist"));
}

TEST(PackageTest, RefusesLinksInTheBundle) {
  nktest::TempDir dir;
  const std::string bundle = dir.join("B.app");
  nktest::build_bundle(bundle);
  // The target is relative to the link's directory, so this link resolves to a real file inside
  // the bundle. It is refused all the same.
  ASSERT_EQ(::symlink("Info.plist", (bundle + "/Contents/link").c_str()), 0);
  auto info = nkrelease::build_package(bundle, dir.join("release.zip"));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().full_text(), "bundle holds a link or special file: Contents/link");
}

}  // namespace
}  // namespace package_test

namespace package_test {
namespace {

TEST(PackageCommandsTest, SealThenPackage) {
  nktest::TempDir dir;
  const std::string bundle = dir.join("B.app");
  nktest::build_bundle(bundle);
  // Written after build_bundle made its seal, so that seal does not list this file. The check for
  // it at the end can pass only if the bundle was sealed again.
  nktest::write_file(bundle + "/Contents/Resources/late", "added after the first seal");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"package", "--out", dir.join("r.zip"), "--bundle", bundle},
        {"seal", "--bundle", bundle}}) {
    // A new CommandLine for each command, so no option values parsed for package carry over to
    // seal.
    nkrelease::CommandLine line("nkrelease", "");
    nkrelease::add_package_commands(line);
    std::vector<char*> argv{const_cast<char*>("nkrelease")};
    for (auto& arg : args) argv.push_back(arg.data());
    ASSERT_EQ(line.run(static_cast<int>(argv.size()), argv.data()), 0) << args.front();
  }
  auto seal = nlohmann::json::parse(nktest::read_file(bundle + "/" + nkrelease::kSealPath));
  EXPECT_EQ(seal["identifier"], nktest::kBundleIdentifier);
  EXPECT_TRUE(seal["files"].contains("Contents/Resources/late"));
  EXPECT_GT(nktest::read_file(dir.join("r.zip")).size(), 0u);
}

}  // namespace
}  // namespace package_test
