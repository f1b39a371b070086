/*
 * Exercises replacement of a file through a temporary sibling: atomic_write for bytes in memory,
 * atomic_copy for an existing file, and TempFile, which supplies the ".tmp" names. Each test that
 * touches the disk works in its own TempDir and looks at the result from outside, by content,
 * permission bits and leftover names. The rules checked are that a target holds either its whole
 * old or its whole new content, that a replaced target ends with mode 0600, and that neither
 * success nor failure leaves a temporary file behind.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/child_process.h"
#include "kit/file_facts.h"
#include "kit/temp_dir.h"
#include "nkupdate/store.h"
#include "store_temp_file.h"

namespace store_atomic_test {
namespace {

using nkupdate::store::atomic_copy;
using nkupdate::store::atomic_write;

using nktest::mode_of;

// Names in `dir` that look like temporary files.
std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    // Bare names come back, not paths, and directory_iterator gives no fixed order, so callers
    // compare with an empty list or a single name.
    if (name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

TEST(AtomicWrite, ReplacesWholeWithMode0600AndCreatesTheDirectory) {
  nktest::TempDir dir;
  const std::string target = dir.join("x/updates/preferences.json");
  ASSERT_TRUE(atomic_write(target, "first"));
  EXPECT_EQ(mode_of(dir.join("x/updates")), 0700u);

  // The old file is longer and has wider permissions, so writing in place would show up twice: as
  // a leftover tail after "new" and as mode 0644.
  nktest::write_file(target, "old content that is longer", 0644);
  auto written = atomic_write(target, "new");
  ASSERT_TRUE(written) << written.error().full_text();
  EXPECT_EQ(nktest::read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(temp_files(dir.join("x/updates")).empty());
}

TEST(AtomicWrite, FailedWriteLeavesTheOldTargetAndNoTemporaryFile) {
  nktest::TempDir dir;
  const std::string target = dir.join("transaction.json");
  nktest::write_file(target, "old", 0644);
  std::string big(64 * 1024, 'x');
  // Signal handling and resource limits belong to the whole process, so they are changed in a
  // child and the other tests keep theirs. SIGXFSZ has to be ignored because its default action
  // kills the process; once ignored, the oversized write returns EFBIG instead. Exit codes tell
  // the outcomes apart: 2 for no limit set, 3 for a write that wrongly succeeded, 4 for the wrong
  // message.
  int code = nktest::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 4096 bytes, so the 65536 bytes of `big` cannot fit and the
    // write fails with the temporary file already created.
    rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    auto written = atomic_write(target, big);
    if (written) return 3;
    // The message names the temporary file.
    return written.error().full_text().starts_with(strerror(EFBIG)) &&
                   written.error().full_text().find(dir.path() + "/.tmp") != std::string::npos
               ? 0
               : 4;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(nktest::read_file(target), "old");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(AtomicWrite, TargetWithoutParent) {
  for (const char* target : {"", "/"}) {
    EXPECT_EQ(atomic_write(target, "x").error().full_text(), "missing parent") << target;
    // /dev/null can be opened and read, so the error can come only from the target path.
    EXPECT_EQ(atomic_copy("/dev/null", target).error().full_text(), "missing parent") << target;
  }
}

TEST(TempFile, TakenNameIsNeverOverwrittenButReplacedByAFreshOne) {
  nktest::TempDir dir;
  nktest::write_file(dir.join(".tmpAAAAAA"), "someone else's");
  std::vector<std::string> suffixes = {"AAAAAA", "BBBBBB"};
  // Counts the names handed out. There are two suffixes, so a third request would read past the
  // end of the vector.
  std::size_t next = 0;
  {
    // "AAAAAA" is taken, so create has to ask again and gets "BBBBBB". The inner block ends the
    // life of `temp` before the directory is listed below.
    auto temp = nkupdate::store::TempFile::create(dir.path(), [&] { return suffixes[next++]; });
    ASSERT_TRUE(temp) << temp.error().full_text();
    EXPECT_EQ(temp->path(), dir.join(".tmpBBBBBB"));
    EXPECT_EQ(mode_of(temp->path()), 0600u);
  }
  EXPECT_EQ(nktest::read_file(dir.join(".tmpAAAAAA")), "someone else's");
  EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{".tmpAAAAAA"});  // dropped: removed
}

TEST(TempFile, GivesUpAfter65536TakenNames) {
  nktest::TempDir dir;
  nktest::write_file(dir.join(".tmpAAAAAA"), "");
  unsigned attempts = 0;
  // The generator repeats one taken name, so each attempt collides and the count shows exactly
  // where create stops.
  auto temp = nkupdate::store::TempFile::create(dir.path(), [&] {
    ++attempts;
    return std::string("AAAAAA");
  });
  ASSERT_FALSE(temp);
  EXPECT_EQ(attempts, 65536u);
  EXPECT_EQ(temp.error().full_text(), "too many temporary files exist in \"" + dir.path() + "\"");
}

TEST(TempFile, RandomNamesUseTheAlphabet) {
  for (int i = 0; i < 100; ++i) {
    std::string suffix = nkupdate::store::TempFile::random_suffix();
    ASSERT_EQ(suffix.size(), 6u);
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    for (char c : suffix) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << suffix;
  }
}

TEST(AtomicCopy, CopiesAnySizeWithMode0600) {
  nktest::TempDir dir;
  std::string content;
  // Counting numbers make a lost, repeated or swapped block visible, which a single repeated
  // character would not. The loop stops at the first length of at least 24593: after "5140," the
  // text has 24595 bytes, 19 more than three blocks of 8192.
  for (int i = 0; content.size() < 3 * 8192 + 17; ++i) content += std::to_string(i) + ",";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"small", "abc"}, {"several buffers", content}};
  for (const auto& c : cases) {
    nktest::write_file(dir.join("source"), c.bytes, 0644);
    // Both files are reset for each case, so a target left over from the previous round cannot
    // satisfy the content and mode checks.
    nktest::write_file(dir.join("target"), "previous", 0644);
    auto copied = atomic_copy(dir.join("source"), dir.join("target"));
    ASSERT_TRUE(copied) << c.name << ": " << copied.error().full_text();
    EXPECT_EQ(nktest::read_file(dir.join("target")), c.bytes) << c.name;
    EXPECT_EQ(mode_of(dir.join("target")), 0600u) << c.name;
    EXPECT_EQ(mode_of(dir.join("source")), 0644u) << c.name;
  }
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(AtomicCopy, MissingSourceLeavesTargetAndNoTemporaryFile) {
  nktest::TempDir dir;
  nktest::write_file(dir.join("target"), "kept", 0644);
  auto copied = atomic_copy(dir.join("absent"), dir.join("target"));
  ASSERT_FALSE(copied);
  // The whole message is the system's text, without a path in front of it.
  EXPECT_EQ(copied.error().full_text(), strerror(ENOENT));
  EXPECT_EQ(nktest::read_file(dir.join("target")), "kept");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

}  // namespace
}  // namespace store_atomic_test
