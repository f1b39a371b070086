// nkrelease publish refusing a release into a directory that already holds one: the message names
// what is wrong, and the release directory is left byte for byte as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kit/bundle_builder.h"
#include "kit/param_names.h"
#include "kit/release_tool.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "kit/tree_snapshot.h"
#include "nkrelease/keys.h"
#include "nkrelease/sign.h"
#include "nkupdate/manifest.h"

namespace cli_publish_refusals_test {
namespace {

using ::testing::EndsWith;

constexpr const char* kOrigin = "https://updates.example.com";

// The paths a row's preparation and message refer to.
struct Publisher {
  // First on purpose: the members below are initialised in order and take their paths from it.
  nktest::TempDir dir;
  nktest::PublisherKeys keys{dir};
  std::string www = dir.join("www");
  std::string bundle = dir.join("next.app");
  // Where the package of 1.5.0 would be listed: the origin, "/releases/", the version and
  // "/release.zip". Rows whose fault is found in the release entry expect a message that starts
  // with it.
  std::string url = std::string(kOrigin) + "/releases/1.5.0/release.zip";
};

// Preparation and message are functions because the paths they need exist only once the fixture
// has made its Publisher.
struct Row {
  const char* what;
  // Changes the files or the arguments of the publish of 1.5.0.
  std::function<void(Publisher&, std::vector<std::string>& args)> prepare;
  std::function<std::string(const Publisher&)> message;
};

// Replaces the value after the first occurrence of the name, or appends both when the name is
// absent. A name already present must be followed by a value, because the element after it is
// written to unchecked.
void set_option(std::vector<std::string>& args, const std::string& name, const std::string& value) {
  auto at = std::find(args.begin(), args.end(), name);
  if (at == args.end()) {
    args.insert(args.end(), {name, value});
  } else {
    *std::next(at) = value;
  }
}

// A signed manifest of releases under kOrigin whose notes bring it just under the size an
// installer reads, so that one more release with long notes cannot be added.
void write_nearly_full_manifest(const Publisher& p) {
  // Signs with the fixture's own key, so that publish accepts the manifest's signature and goes on
  // to the size check.
  const auto keys = nkrelease::read_secret_key_file(p.keys.secret);
  ASSERT_TRUE(keys);
  auto manifest = nktest::manifest_of({});
  std::string document;
  // Signs again after each added release, because the limit applies to the signed document. The
  // loop ends once fewer than or exactly 3,500 bytes are left; a document 3,501 bytes below the
  // limit still gets one more release, which has to fit in those bytes.
  for (int i = 0; document.size() < nkupdate::manifest::kMaxDocumentSize - 3'500; ++i) {
    auto release = nktest::valid_release("old-" + std::to_string(i), "1.0." + std::to_string(i));
    release.url = std::string(kOrigin) + "/releases/old-" + std::to_string(i) + "/release.zip";
    release.notes = std::string(2'000, 'n');
    manifest.releases.push_back(release);
    document = *nkrelease::sign_manifest(manifest, *keys);
  }
  // Guards the sizes chosen above: if one release ever took more than the space left, the document
  // would already be too large and the row would test the wrong thing.
  ASSERT_LE(document.size(), nkupdate::manifest::kMaxDocumentSize);
  // Replaces the manifest the fixture published, so the release directory then lists only the
  // "old-" releases.
  nktest::write_file(p.www + "/channels/stable.json", document);
}

class PublishRefusal : public ::testing::TestWithParam<Row> {
 protected:
  // Publishes 1.4.0 properly, so every row starts from a directory with a package and a signed
  // manifest that could be damaged. EXPECT is used because gtest's fatal assertions cannot be used
  // in a constructor.
  PublishRefusal() {
    nktest::build_bundle(p_.dir.join("first.app"), "1.4.0");
    auto first = nktest::nkrelease(nktest::publish_args(p_.dir.join("first.app"), p_.keys, p_.www,
                                                        kOrigin, "norvak-desk-1-4-0"));
    EXPECT_EQ(first.status, 0) << first.err;
    nktest::build_bundle(p_.bundle, "1.5.0");
  }

  Publisher p_;
};

TEST_P(PublishRefusal, NamesTheFaultAndLeavesTheDirectoryAsItWas) {
  auto args = nktest::publish_args(p_.bundle, p_.keys, p_.www, kOrigin, "norvak-desk-1-5-0");
  GetParam().prepare(p_, args);
  // Taken after prepare, since a row may itself change the directory, as the one with the nearly
  // full manifest does; only changes made by the refused command count.
  const auto before = nktest::tree_snapshot(p_.www);
  auto run = nktest::nkrelease(args);
  EXPECT_EQ(run.status, 1);
  // Matches only the end, because the signature tool may write to standard error before the
  // command reports its refusal.
  EXPECT_THAT(run.err, EndsWith("nkrelease publish: " + GetParam().message(p_) + "\n"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(nktest::tree_snapshot(p_.www), before);
}

const Row kRefusals[] = {
    {"an http origin",
     [](Publisher&, auto& args) { set_option(args, "--origin", "http://updates.example.com"); },
     [](const Publisher&) {
       // Refused through the package URL built from the origin, not through the origin itself,
       // unlike the rows with a query, path or fragment.
       return std::string(
           "http://updates.example.com/releases/1.5.0/release.zip: "
           "更新地址必须为 HTTPS");
     }},
    {"an origin with a query",
     [](Publisher&, auto& args) { set_option(args, "--origin", "https://updates.example.com?a"); },
     [](const Publisher&) {
       return std::string(
           "https://updates.example.com?a: an origin is \"https://\" and a host "
           "(and a port), with nothing after it");
     }},
    {"an origin with a path",
     [](Publisher&, auto& args) { set_option(args, "--origin", "https://updates.example.com/x"); },
     [](const Publisher&) {
       return std::string(
           "https://updates.example.com/x: an origin is \"https://\" and a host "
           "(and a port), with nothing after it");
     }},
    {"an origin with a fragment",
     [](Publisher&, auto& args) { set_option(args, "--origin", "https://updates.example.com#f"); },
     [](const Publisher&) {
       return std::string(
           "https://updates.example.com#f: an origin is \"https://\" and a host "
           "(and a port), with nothing after it");
     }},
    {"an origin with an upper-case host",
     [](Publisher&, auto& args) { set_option(args, "--origin", "https://Updates.example.com"); },
     [](const Publisher&) {
       // The message also gives the accepted spelling, so the publisher can copy it.
       return std::string(
           "https://Updates.example.com: an origin is written in lower case, as "
           "installers are built with it: https://updates.example.com");
     }},
    {"an id that climbs out", [](Publisher&, auto& args) { set_option(args, "--id", "../x"); },
     [](const Publisher& p) { return p.url + ": 构建标识无效"; }},
    {"a lowest system that is no version",
     [](Publisher&, auto& args) { set_option(args, "--min-os", "banana"); },
     [](const Publisher& p) {
       // Takes the expected text from the parser itself, so this row checks that publish passes
       // the reason on under the release's URL and does not fix its wording.
       return p.url + ": " + nkupdate::manifest::parse_os_version("banana").error().full_text();
     }},
    {"a manifest that would grow past what installers read",
     [](Publisher& p, auto& args) {
       write_nearly_full_manifest(p);
       // At most 3,500 bytes are left below the limit, so 16,000 characters of notes cannot fit.
       set_option(args, "--notes", std::string(16'000, 'x'));
     },
     [](const Publisher& p) { return p.www + "/channels/stable.json: 更新清单过大"; }},
    {"a bundle without one of its executables",
     [](Publisher& p, auto&) {
       // Removed after the bundle was built. The expected message names the missing file instead
       // of reporting a broken signature.
       std::filesystem::remove(p.bundle + "/Contents/MacOS/nkdesk-updater");
     },
     [](const Publisher& p) {
       return p.bundle + "/Contents/MacOS/nkdesk-updater: No such file or directory";
     }},
    {"a secret key with one character changed",
     [](Publisher& p, auto&) {
       std::string key = nktest::read_file(p.keys.secret);
       // Picks a letter that differs from the present one whatever it is: 'A' becomes 'B', and
       // anything else becomes 'A'. The length stays the same, so the damage has to be found from
       // the key's content.
       key[10] = key[10] == 'A' ? 'B' : 'A';
       // Keeps mode 0600, so no warning about a readable key is added to the output.
       nktest::write_file(p.keys.secret, key, 0600);
     },
     [](const Publisher& p) {
       return p.keys.secret + ": damaged secret key: its two halves do not belong together";
     }},
};
INSTANTIATE_TEST_SUITE_P(Rows, PublishRefusal, ::testing::ValuesIn(kRefusals), nktest::RowName());

}  // namespace
}  // namespace cli_publish_refusals_test
