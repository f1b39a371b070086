// keygen, sign and the command line itself, driven as a publisher runs them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "installer/steps.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/release_tool.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkupdate/manifest.h"

namespace cli_keys_sign_test {
namespace {

using nktest::nkrelease;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(KeygenCommand, WritesPrivateKeyFilesAndPrintsOnlyThePublicKey) {
  nktest::TempDir dir;
  const mode_t old_umask = ::umask(0);  // 0600 must hold whatever the umask allows
  // The umask belongs to the whole process, so it is put back straight after the command and
  // before the first ASSERT, which could leave the test early with 0 still set.
  auto made = nkrelease({"keygen", "--secret-key", dir.join("k"), "--public-key", dir.join("p")});
  ::umask(old_umask);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(nktest::mode_of(dir.join("k")), 0600u);
  EXPECT_EQ(nktest::mode_of(dir.join("p")), 0600u);
  // Standard output must equal the public key file byte for byte, so a publisher can redirect or
  // copy it and get the same key.
  EXPECT_EQ(made.out, nktest::read_file(dir.join("p")));
  std::string secret = nktest::read_file(dir.join("k"));
  // Drops the file's last character before searching, so the key is still found if it was printed
  // without that ending. The file must not be empty for pop_back.
  secret.pop_back();
  EXPECT_THAT(made.out + made.err, Not(HasSubstr(secret)));
}

// Only the secret key path is taken beforehand. The command must fail without writing the public
// key either, otherwise a public key with no matching secret would be left behind.
TEST(KeygenCommand, RefusesToReplaceAKeyAndNamesIt) {
  nktest::TempDir dir;
  nktest::write_file(dir.join("k"), "keep\n", 0600);
  auto made = nkrelease({"keygen", "--secret-key", dir.join("k"), "--public-key", dir.join("p")});
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.err, "nkrelease keygen: " + dir.join("k") + ": File exists\n");
  EXPECT_EQ(nktest::read_file(dir.join("k")), "keep\n");
  EXPECT_FALSE(nktest::exists(dir.join("p")));
}

class SignCommand : public ::testing::Test {
 protected:
  nktest::TempDir dir_;
  // Declared after dir_ because members are initialised in declaration order and the keys are made
  // inside that directory.
  nktest::PublisherKeys keys_{dir_};

  // Writes the manifest as unsigned text and lets the command read it back from disk. The text is
  // dereferenced unchecked, so the manifest must be one manifest_text can write; the faulty
  // manifests of the refusal test pass through here too, and it is the command that has to reject
  // them.
  nktest::CommandResult sign(const nkupdate::manifest::Manifest& manifest) {
    nktest::write_file(dir_.join("manifest.json"), *nkupdate::manifest::manifest_text(manifest));
    return nkrelease({"sign", "--key", keys_.secret, "--manifest", dir_.join("manifest.json"),
                      "--origin", "https://updates.example.com", "--output",
                      dir_.join("www/channels/stable.json")});
  }
};

TEST_F(SignCommand, SignsWhatAnInstallerAccepts) {
  auto signed_ = sign(nktest::manifest_of({nktest::valid_release()}));
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  EXPECT_THAT(signed_.out, HasSubstr("wrote " + dir_.join("www/channels/stable.json")));
  // Unlike the 0600 key files, the signed manifest is readable by everyone, since it is meant to
  // be served.
  EXPECT_EQ(nktest::mode_of(dir_.join("www/channels/stable.json")), 0644u);
  // Runs the installer's own check on the written file, so signing and verifying are tested
  // against each other. The last argument is 0 where the remove tests pass the clock in seconds.
  auto accepted = installer::verify_manifest(
      keys_.public_key, nktest::read_file(dir_.join("www/channels/stable.json")), 0);
  ASSERT_TRUE(accepted) << accepted.error().full_text();
  EXPECT_EQ(accepted->releases.size(), 1u);
}

TEST_F(SignCommand, RefusesWhatAnInstallerRefusesWithItsMessage) {
  // Each row spoils one thing in an otherwise valid manifest, so the message can only come from
  // that change. The row with "/releases/../x.zip" begins with the right prefix as text but
  // resolves to "/x.zip", outside the releases directory, so a plain prefix comparison would let
  // it through.
  struct Case {
    const char* what;
    std::function<void(nkupdate::manifest::Manifest&)> change;
    const char* message;
  } cases[] = {
      {"expired", [](auto& m) { m.expires_at = 1'000'000'000; }, "更新清单过期或协议不兼容"},
      {"internal channel", [](auto& m) { m.channel = "internal"; }, "更新清单渠道与此安装包不一致"},
      {"unknown channel", [](auto& m) { m.channel = "beta"; }, "更新渠道无效"},
      {"a release without https", [](auto& m) { m.releases[0].url = "http://h/releases/x.zip"; },
       "更新地址必须为 HTTPS"},
      {"a release with a query",
       [](auto& m) { m.releases[0].url = "https://updates.example.com/releases/x.zip?v=2"; },
       "https://updates.example.com/releases/x.zip?v=2: 安装包地址不属于正式下载源"},
      {"a release from another host",
       [](auto& m) { m.releases[0].url = "https://cdn.example.com/releases/x.zip"; },
       "https://cdn.example.com/releases/x.zip: 安装包地址不属于正式下载源"},
      {"a release beside the releases directory",
       [](auto& m) { m.releases[0].url = "https://updates.example.com/releases/../x.zip"; },
       "https://updates.example.com/releases/../x.zip: 安装包地址不属于正式下载源"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built afresh for each row, so one row's change does not carry over into the next.
    auto manifest = nktest::manifest_of({nktest::valid_release()});
    c.change(manifest);
    auto signed_ = sign(manifest);
    EXPECT_EQ(signed_.status, 1);
    // Compares the whole of standard error: the command, the manifest file, then the same text an
    // installer would show.
    EXPECT_EQ(signed_.err,
              "nkrelease sign: " + dir_.join("manifest.json") + ": " + c.message + "\n");
    // The rows share one scratch directory, so a file written by an earlier row would also fail
    // the later ones.
    EXPECT_FALSE(nktest::exists(dir_.join("www/channels/stable.json")));
  }
}

TEST(CommandLine, NamesAnUnknownCommand) {
  // The name is a misspelt "publish" followed by an option, and the message must name the command
  // rather than the option.
  auto run = nkrelease({"publsh", "--bundle", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("unknown command \"publsh\""));
}

// A command given every option it needs and --help: the help wins, and the command neither
// writes, nor fails on the missing inputs, nor (serve) keeps running.
struct HelpRow {
  const char* what;                  // the command
  // A placeholder is needed because the rows are built before a test, and so its scratch
  // directory, exists.
  std::vector<std::string> options;  // each "@" is the scratch directory
};

class CommandHelp : public ::testing::TestWithParam<HelpRow> {};

TEST_P(CommandHelp, ShowsTheCommandsUsageInsteadOfRunningIt) {
  nktest::TempDir dir;
  std::vector<std::string> args{GetParam().what};
  // Only a leading "@" is replaced: "@/k" becomes the directory path plus "/k", and "@" alone
  // becomes the path itself because substr(1) of a one-character string is empty.
  for (const auto& option : GetParam().options)
    args.push_back(option.starts_with("@") ? dir.path() + option.substr(1) : option);
  // Placed last, so the help has to win even after a full set of options has been read.
  args.push_back("--help");

  auto help = nkrelease(args);

  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_THAT(help.out, HasSubstr(std::string("nkrelease ") + GetParam().what));
  // An empty directory shows that no output was made, such as keygen's two key files or the
  // certificate file given to serve.
  EXPECT_THAT(nktest::names_in(dir.path()), ::testing::IsEmpty());
}

// A command is covered only through a row here, so a new command needs one with its required
// options. Paths start with "@" so that a stray write lands in the directory checked above.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandHelp,
    ::testing::Values(HelpRow{"keygen", {"--secret-key", "@/k", "--public-key", "@/p"}},
                      HelpRow{"sign",
                              {"--key", "@/k", "--manifest", "@/m.json", "--origin",
                               "https://127.0.0.1", "--output", "@/out.json"}},
                      HelpRow{"publish",
                              {"--bundle", "@/a.app", "--key", "@/k", "--release-dir", "@/www",
                               "--origin", "https://127.0.0.1", "--id", "x"}},
                      HelpRow{"remove",
                              {"--release-dir", "@/www", "--key", "@/k", "--origin",
                               "https://127.0.0.1", "--id", "x"}},
                      HelpRow{"verify",
                              {"--origin", "https://127.0.0.1", "--public-key", "@/p",
                               "--release-dir", "@/www"}},
                      HelpRow{"seal", {"--bundle", "@/a.app"}},
                      HelpRow{"package", {"--bundle", "@/a.app", "--out", "@/p.zip"}},
                      HelpRow{"serve", {"--dir", "@", "--port", "0", "--cert-out", "@/ca.pem"}}),
    nktest::RowName());

}  // namespace
}  // namespace cli_keys_sign_test
