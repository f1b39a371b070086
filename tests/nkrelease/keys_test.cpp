/*
 * Follows a publisher's key pair from creation to use: it is written to a secret and a public
 * file, read back, and used to sign a manifest. The file tests look at mode bits, exact content
 * and exact error text, including what remains on disk after a refused write. The signing test
 * crosses over to the updater's side, where the public key arrives as text and nkupdate's own
 * verify has to accept the document.
 */
#include "nkrelease/keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkrelease/sign.h"
#include "nkupdate/manifest.h"

namespace keys_test {
namespace {

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. If stat fails, the
// expectation is recorded and the zeroed struct gives 0.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(KeyFiles, WrittenPrivateAndReadBack) {
  nktest::TempDir dir;
  const mode_t old_umask = ::umask(0);  // 0600 must hold whatever the umask allows
  const auto keys = nkrelease::generate_key_pair();
  auto written = nkrelease::write_key_files(keys, dir.join("release.key"), dir.join("release.pub"));
  ::umask(old_umask);
  // The umask belongs to the whole process, so it is restored before this first ASSERT, which
  // could leave the test early.
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(mode_of(dir.join("release.key")), 0600u);
  EXPECT_EQ(mode_of(dir.join("release.pub")), 0600u);
  EXPECT_EQ(nktest::read_file(dir.join("release.pub")), nkrelease::public_key_text(keys) + "\n");

  auto read = nkrelease::read_secret_key_file(dir.join("release.key"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->public_key, keys.public_key);
  EXPECT_EQ(read->secret_key, keys.secret_key);
}

TEST(KeyFiles, ExistingKeyIsNeverOverwritten) {
  nktest::TempDir dir;
  nktest::write_file(dir.join("release.key"), "keep\n");
  // The secret key's path is the occupied one here; further down it is the public key's path,
  // after the secret key could already be written.
  auto written = nkrelease::write_key_files(nkrelease::generate_key_pair(), dir.join("release.key"),
                                            dir.join("release.pub"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().full_text(), dir.join("release.key") + ": File exists");
  EXPECT_EQ(nktest::read_file(dir.join("release.key")), "keep\n");

  // A public key file in the way removes the secret key just written.
  nktest::write_file(dir.join("taken.pub"), "x");
  written = nkrelease::write_key_files(nkrelease::generate_key_pair(), dir.join("new.key"),
                                       dir.join("taken.pub"));
  ASSERT_FALSE(written);
  EXPECT_NE(::access(dir.join("new.key").c_str(), F_OK), 0);
}

TEST(KeyFiles, DamagedSecretKeyIsNotEchoed) {
  nktest::TempDir dir;
  nktest::write_file(dir.join("bad.key"), "c2VjcmV0\n");
  auto read = nkrelease::read_secret_key_file(dir.join("bad.key"));
  ASSERT_FALSE(read);
  // Comparing the full text proves that the message holds just the path and a fixed phrase, with
  // nothing from the file.
  EXPECT_EQ(read.error().full_text(), dir.join("bad.key") + ": invalid secret key file");
}

TEST(SignManifest, DocumentVerifiesUnderThePublicKeyText) {
  const auto keys = nkrelease::generate_key_pair();
  auto manifest = nktest::manifest_of({nktest::valid_release("a", "1.0.0")});
  auto document = nkrelease::sign_manifest(manifest, keys);
  ASSERT_TRUE(document);
  auto key = nkupdate::manifest::public_key(nkrelease::public_key_text(keys));
  ASSERT_TRUE(key);
  auto verified = nkupdate::manifest::verify(*document, *key, 0);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->releases, manifest.releases);
}

}  // namespace
}  // namespace keys_test
