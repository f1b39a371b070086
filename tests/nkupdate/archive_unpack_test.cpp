/*
 * Checks `nkupdate::archive::unpack` against hand-built ZIP packages: which names, file types,
 * sizes and headers it refuses, with which error, and what is left on disk. Tests build `RawEntry`
 * values, often with one field made to lie, and pass them to the fixture's `unpack`, which writes
 * the package and hands over to `unpack_file` for the real call. The cases of a table share one
 * temporary directory, and an existing destination is refused, so a case that succeeds has to
 * remove its tree before the next can run. The suite runs with one and with four workers, under
 * the same expectations.
 */
#include "nkupdate/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kit/file_facts.h"
#include "kit/raw_zip.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"

namespace archive_unpack_test {
namespace {

using nktest::raw_file;
using nktest::RawEntry;

// Callers pass the name with its trailing slash, which is how a ZIP names a directory; nothing is
// appended here. The octal 040755 carries the directory type bits with mode 0755.
RawEntry raw_dir(std::string name) {
  RawEntry entry = raw_file(std::move(name), "");
  entry.external_attributes = nktest::unix_attributes(040755);
  return entry;
}

// Takes the entry by value, so the caller's original keeps its own flags. The given flags replace
// the old ones and are not added to them.
RawEntry with_flags(RawEntry entry, std::uint16_t flags) {
  entry.flags = flags;
  return entry;
}

using nktest::mode_of;

// Every case runs with the calling thread alone and with several workers: what the unpack
// decides, and the error it reports, must not depend on it.
class UnpackTest : public ::testing::TestWithParam<unsigned> {
 protected:
  std::string package() const { return dir_.join("release.zip"); }
  // Two levels below the temporary directory, so that a name climbing out with ".." would still
  // land where a test can look for it. The fixture does not create `stage` itself.
  std::string dest() const { return dir_.join("stage/NkDeskLink.app"); }
  // `relative` leaves out the "payload/" prefix: the entry "payload/a" unpacks to `in_dest("a")`.
  std::string in_dest(const std::string& relative) const { return dest() + "/" + relative; }

  // Writes `entries` as the package and unpacks it for a release of `unpacked_size` bytes.
  nkupdate::Result<void> unpack(const std::vector<RawEntry>& entries, std::uint64_t unpacked_size,
                                bool zip64 = false) {
    // The package path is the same for every call, so each case replaces the package of the case
    // before it.
    nktest::write_raw_zip(package(), entries, zip64);
    return unpack_file(unpacked_size);
  }
  // Unpacks whatever already lies at `package()`. Tests that put their own file there, or none,
  // call this directly. Only `unpacked_size` is set in the release, and `GetParam()` is the number
  // of workers.
  nkupdate::Result<void> unpack_file(std::uint64_t unpacked_size) {
    nkupdate::manifest::Release release;
    release.unpacked_size = unpacked_size;
    return nkupdate::archive::unpack(package(), dest(), release, {}, {GetParam()});
  }

  // GoogleTest builds a new fixture for each test and parameter, so no files pass from one test to
  // the next, only between the cases inside a test.
  nktest::TempDir dir_;
};

// Name rules. `error` null: the entries unpack and `created` holds `content`.
struct NameCase {
  const char* label;
  std::vector<RawEntry> entries;
  const char* error;
  // Path below the destination, without "payload/". Read only when `error` is null.
  const char* created = nullptr;
  // Its length also serves as the release's unpacked size, in refused cases too, so the default
  // "x" declares a release of 1 byte.
  const char* content = "x";
};

// Two refusals are easy to mix up: a ".." component, or a name that is a lone dot, gives the
// `outside` error, while a malformed name (backslash, colon, NUL, empty or "." component before
// the last, wrong top folder) gives `unsafe`.
std::vector<NameCase> name_cases() {
  const char* unsafe = "不安全的更新包路径";
  const char* outside = "更新包路径越界";
  const char* duplicate = "更新包包含重复路径";
  const char* reserved = "Windows 保留路径";
  RawEntry unicode = raw_file("payload/x", "x");
  // The field carries a second name for the entry together with a CRC-32 of the recorded name,
  // which ties it to that name. Here they agree, so the file is created as "助手" and not as "x".
  unicode.extra = nktest::unicode_path_field("payload/x", "payload/助手");
  RawEntry unicode_bad_crc = raw_file("payload/x", "x");
  // The explicit 1234 takes the place of the matching checksum, so the field no longer belongs to
  // "payload/x" and the entry is refused instead of falling back to its recorded name.
  unicode_bad_crc.extra = nktest::unicode_path_field("payload/x", "payload/y", 1234);
  RawEntry unicode_escape = raw_file("payload/x", "x");
  // The recorded name is harmless and only the field's name climbs out, so this passes unnoticed
  // if the rules are applied to the recorded name alone.
  unicode_escape.extra = nktest::unicode_path_field("payload/x", "payload/../evil");
  // The explicit lengths 18 and 11 keep the bytes behind the NUL, which a string built from a
  // plain literal would lose. In the CP437 cases each byte becomes one character: 0x81 is "ü",
  // written in UTF-8 as C3 BC, and E5 8A A9 become "σè⌐" although they would also be valid UTF-8.
  return {
      {"seven bytes", {raw_file("payload", "x")}, unsafe},
      {"capital top folder", {raw_file("Payload/x", "x")}, unsafe},
      {"other top folder", {raw_file("data/x", "x")}, unsafe},
      {"double slash", {raw_file("payload/a//b", "x")}, unsafe},
      {"rooted below top", {raw_file("payload//x", "x")}, unsafe},
      {"dot segment", {raw_file("payload/./a", "x")}, unsafe},
      {"backslash", {raw_file("payload/a\\b", "x")}, unsafe},
      {"colon", {raw_file("payload/a:b", "x")}, unsafe},
      {"NUL", {raw_file(std::string("payload/a\0/../../x", 18), "x")}, unsafe},
      {"NUL in a CP437 name", {raw_file(std::string("payload/\x81\0x", 11), "x")}, unsafe},
      {"lone dot", {raw_file("payload/.", "x")}, outside},
      {"parent", {raw_file("payload/../x", "x")}, outside},
      {"deep parent", {raw_file("payload/a/../../x", "x")}, outside},
      {"case duplicate",
       {raw_file("payload/Info.plist", "x"), raw_file("payload/INFO.PLIST", "x")},
       duplicate},
      {"same exact name read once, later data",
       {raw_file("payload/a", "old"), raw_file("payload/a", "new")},
       nullptr,
       "a",
       "new"},
      {"directory then file of one name",
       {raw_dir("payload/a/"), raw_file("payload/a", "x")},
       "Is a directory"},
      {"device with extension", {raw_file("payload/aux.json", "x")}, reserved},
      {"device, any case", {raw_file("payload/Con", "x")}, reserved},
      {"device deeper down", {raw_file("payload/x/lpt9.log", "x")}, reserved},
      {"component ending in a dot", {raw_file("payload/dir./f", "x")}, reserved},
      {"name ending in a space", {raw_file("payload/a ", "x")}, reserved},
      {"COM10 is no device", {raw_file("payload/com10", "x")}, nullptr, "com10"},
      {"COM0 is no device", {raw_file("payload/COM0", "x")}, nullptr, "COM0"},
      {"console is no device", {raw_file("payload/console", "x")}, nullptr, "console"},
      {"lone top folder skipped", {raw_dir("payload/"), raw_file("payload/a", "x")}, nullptr, "a"},
      {"unflagged name is CP437", {raw_file("payload/\x81.txt", "x")}, nullptr, "\xc3\xbc.txt"},
      {"unflagged UTF-8 bytes are CP437",
       {raw_file("payload/\xe5\x8a\xa9", "x")},
       nullptr,
       "\xcf\x83\xc3\xa8\xe2\x8c\x90"},
      {"flagged name is UTF-8",
       {with_flags(raw_file("payload/助手.txt", "x"), nktest::kFlagUtf8)},
       nullptr,
       "助手.txt"},
      {"Unicode path field names the entry", {unicode}, nullptr, "助手"},
      {"Unicode path field for another name",
       {unicode_bad_crc},
       "Unicode path extra field does not match the entry name"},
      {"Unicode path field obeys the rules", {unicode_escape}, outside},
  };
}

TEST_P(UnpackTest, NameRules) {
  for (const auto& c : name_cases()) {
    SCOPED_TRACE(c.label);
    // The case duplicate holds 2 bytes for a release of 1 and still has to report the duplicate,
    // so the name test comes before the total. In the "old"/"new" case the size is 3, not 6: a
    // name recorded twice counts once, with its later data.
    auto result = unpack(c.entries, std::string(c.content).size());
    if (c.error != nullptr) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().full_text(), c.error);
      EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));
    } else {
      ASSERT_TRUE(result) << result.error().full_text();
      EXPECT_EQ(nktest::read_file(in_dest(c.created)), c.content);
    }
    // Runs after refused cases too, so `remove_tree` has to succeed when there is nothing to
    // remove.
    ASSERT_TRUE(nkbase::fs::remove_tree(dest()));
    // Where an escaped file would land: "payload/../x" with its prefix dropped and the rest joined
    // to the destination is `stage/x`, and one level further up is `x`.
    EXPECT_FALSE(nkbase::fs::exists_no_follow(dir_.join("x")));
    EXPECT_FALSE(nkbase::fs::exists_no_follow(dir_.join("stage/x")));
  }
}

TEST_P(UnpackTest, PublishedZipSlipArchivesWriteNothingOutside) {
  const std::string vectors = std::string(NK_VECTORS_DIR) + "/zip-slip";
  // The samples are optional test data: without their directory the test is skipped, not failed.
  if (!std::filesystem::is_directory(vectors)) GTEST_SKIP() << "no test vectors at " << vectors;
  for (const char* name : {"zip-slip.zip", "zip-slip-win.zip"}) {
    SCOPED_TRACE(name);
    // Both samples are copied to the same package path, so the second copy needs
    // `overwrite_existing`.
    std::filesystem::copy_file(vectors + "/" + name, package(),
                               std::filesystem::copy_options::overwrite_existing);
    auto result = unpack_file(39);
    ASSERT_FALSE(result);
    // The same error for both samples, because their entries do not lie under "payload/". The
    // traversing names get their own test below.
    EXPECT_EQ(result.error().full_text(), "不安全的更新包路径");
    EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));
    // An absolute path outside the temporary directory, so the check relies on no such file being
    // there before the test.
    EXPECT_FALSE(nkbase::fs::exists_no_follow("/tmp/evil.txt"));
  }
}

// The published samples with every entry moved under "payload/", so that their traversing
// names, and not the missing top folder, are what the rules meet.
TEST_P(UnpackTest, PublishedZipSlipEntriesUnderThePayloadFolderAreRefused) {
  const std::string vectors = std::string(NK_VECTORS_DIR) + "/zip-slip";
  if (!std::filesystem::is_directory(vectors)) GTEST_SKIP() << "no test vectors at " << vectors;
  // The errors differ by separator: with "/" the ".." components are recognised and reported as
  // leaving the tree, while a backslash is refused as a character before any component matters.
  const struct {
    const char* name;
    const char* error;
  } samples[] = {
      {"zip-slip.zip", "更新包路径越界"},          // "../../…/tmp/evil.txt"
      {"zip-slip-win.zip", "不安全的更新包路径"},  // "..\\..\\…\\Temp\\evil.txt"
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    int code = 0;
    // Opened read-only with libzip, just to take the names and contents out; the package under
    // test is then built anew from them.
    zip_t* archive = zip_open((vectors + "/" + sample.name).c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(archive, nullptr);
    std::vector<RawEntry> moved;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t stat;
      ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
      std::string content(stat.size, '\0');
      zip_file_t* file = zip_fopen_index(archive, i, 0);
      ASSERT_NE(file, nullptr);
      // A short read would leave zero bytes at the end of `content`, and the rebuilt entry would
      // no longer match the sample.
      EXPECT_EQ(zip_fread(file, content.data(), content.size()),
                static_cast<zip_int64_t>(content.size()));
      zip_fclose(file);
      // The name is joined as it stands, ".." included. `stat.name` belongs to the open archive,
      // so it has to be copied into the entry before `zip_discard`.
      moved.push_back(raw_file(std::string("payload/") + stat.name, content));
      // The release gets the true total, so that the size rules cannot be what refuses the
      // package.
      total += stat.size;
    }
    zip_discard(archive);
    // Guards against an empty or changed sample, which could otherwise fail below for another
    // reason.
    ASSERT_EQ(moved.size(), 2u);

    auto result = unpack(moved, total);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), sample.error);
    EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));
    EXPECT_FALSE(nkbase::fs::exists_no_follow("/tmp/evil.txt"));
  }
}

// Types and modes. `mode` 0: refused as a link or device.
struct ModeCase {
  const char* label;
  // Decides how `attributes` is read: the link mode 0120777 is refused from a Unix host, but the
  // same bits from an NTFS host are ignored and the file gets 0644.
  std::uint8_t host;
  std::uint32_t attributes;
  mode_t mode;
};

// A file ends with one of two modes, whatever finer bits it asks for: the cases with the owner's
// execute bit get 0755 (0744, 04755 and 0711 alike), the others 0644 (0600, or no mode at all).
TEST_P(UnpackTest, FileTypesAndModes) {
  const ModeCase cases[] = {
      {"symbolic link", nktest::kHostUnix, nktest::unix_attributes(0120777), 0},
      {"character device", nktest::kHostUnix, nktest::unix_attributes(020644), 0},
      {"pipe", nktest::kHostUnix, nktest::unix_attributes(010644), 0},
      {"socket", nktest::kHostUnix, nktest::unix_attributes(0140755), 0},
      {"plain file", nktest::kHostUnix, nktest::unix_attributes(0100644), 0644},
      {"owner may execute", nktest::kHostUnix, nktest::unix_attributes(0100744), 0755},
      {"owner only", nktest::kHostUnix, nktest::unix_attributes(0100600), 0644},
      {"set-user-ID dropped", nktest::kHostUnix, nktest::unix_attributes(0104755), 0755},
      {"no type bits", nktest::kHostUnix, nktest::unix_attributes(0711), 0755},
      {"no mode", nktest::kHostUnix, 0, 0644},
      {"MS-DOS file", nktest::kHostDos, 0x20, 0644},
      {"MS-DOS read-only file", nktest::kHostDos, 0x21, 0644},
      {"other system's bits ignored", nktest::kHostNtfs, nktest::unix_attributes(0120777), 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // No entry records "payload/Contents/", so the unpack also has to create the parent directory
    // itself.
    RawEntry entry = raw_file("payload/Contents/f", "data");
    entry.host = c.host;
    entry.external_attributes = c.attributes;
    auto result = unpack({entry}, 4);
    if (c.mode == 0) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().full_text(), "更新包包含链接或设备文件");
      EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));
    } else {
      ASSERT_TRUE(result) << result.error().full_text();
      EXPECT_EQ(mode_of(in_dest("Contents/f")), c.mode);
      // The destination itself stays private to its owner, whatever modes its entries carry.
      EXPECT_EQ(mode_of(dest()), 0700);
    }
    ASSERT_TRUE(nkbase::fs::remove_tree(dest()));
  }
}

TEST_P(UnpackTest, DirectoryModesAreNeverApplied) {
  // `umask` can only be read by setting it, so it is set to 0 for a moment and put back by the
  // next call.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  RawEntry locked = raw_dir("payload/locked/");
  // Mode 0500 has no write permission. Applied on creation, it would keep an ordinary user from
  // creating "locked/f", which follows in the package.
  locked.external_attributes = nktest::unix_attributes(040500);
  RawEntry dos = raw_dir("payload/dos/");
  dos.host = nktest::kHostDos;
  dos.external_attributes = 0x11;
  ASSERT_TRUE(unpack({locked, dos, raw_file("payload/locked/f", "x")}, 1));
  // Directories get the system's default: with a umask of 022 that is 0755, neither the recorded
  // 0500 nor the destination's own 0700.
  EXPECT_EQ(mode_of(in_dest("locked")), 0777 & ~mask);
  EXPECT_EQ(mode_of(in_dest("dos")), 0777 & ~mask);
}

// Sizes, methods and integrity. Every failure removes the destination.
struct SizeCase {
  const char* label;
  std::vector<RawEntry> entries;
  std::uint64_t unpacked_size;
  const char* error;
  // Writes the sizes in ZIP64 records, needed by the case whose declared size does not fit in 32
  // bits.
  bool zip64 = false;
};

std::vector<SizeCase> size_cases() {
  RawEntry inflates_more = raw_file("payload/a", std::string(100, 'z'));
  inflates_more.method = 8;
  // Changes only what the headers claim; the stream still inflates to 100 bytes.
  inflates_more.declared_size = 50;
  // Past its declared size, an entry's length test fails whatever follows, but the CRC-32 test at
  // the end of its content comes first: an entry that ends within the release's size reports it.
  RawEntry inflates_more_bad_crc = inflates_more;
  // Its case allows 200 bytes, more than the 100 in the stream, so the reader reaches the end and
  // meets the CRC-32 test first. With a release of 50 bytes, as for `inflates_more`, reading stops
  // before the end and the length test reports.
  inflates_more_bad_crc.crc = 0x12345678;
  // 1 MiB of zeros, which deflates to very little, against a declared size and a release of 10
  // bytes.
  RawEntry bomb = raw_file("payload/a", std::string(1 << 20, '\0'));
  bomb.method = 8;
  bomb.declared_size = 10;
  RawEntry stored_longer = raw_file("payload/a", "0123456789");
  stored_longer.declared_size = 5;
  RawEntry stored_shorter = raw_file("payload/a", "01234");
  stored_shorter.declared_size = 10;
  RawEntry bad_crc = raw_file("payload/a", "abc");
  // The declared size stays correct at 3 bytes, so the checksum is the only thing wrong.
  bad_crc.crc = 0x12345678;
  RawEntry deflated_bad_crc = bad_crc;
  deflated_bad_crc.method = 8;
  RawEntry encrypted = with_flags(raw_file("payload/a", "abc"), nktest::kFlagEncrypted);
  RawEntry bzip2 = raw_file("payload/a", "abc");
  bzip2.method = 12;
  RawEntry huge = raw_file("payload/b", "");
  // This is 2^64 - 3. Added to the 5 bytes of the entry before it, a 64-bit sum wraps round to 2,
  // which is within the release's 10 bytes, so a plain comparison of the total would let it pass.
  huge.declared_size = ~std::uint64_t{0} - 2;
  // The total has to match exactly: 3 bytes for a release of 4 are too few, and 3 + 2 = 5 are too
  // many. Directories add nothing, so a package holding only a directory has a total of 0.
  return {
      {"total one byte short", {raw_file("payload/a", "abc")}, 4, "更新包解压总长度不一致"},
      {"no file entries", {raw_dir("payload/d/")}, 1, "更新包解压总长度不一致"},
      {"total one byte over",
       {raw_file("payload/a", "abc"), raw_file("payload/b", "de")},
       4,
       "更新包解压大小超出签名范围"},
      {"total overflows", {raw_file("payload/a", "abcde"), huge}, 10, "更新包过大", true},
      {"inflates past its declared size", {inflates_more}, 50, "解压长度不一致"},
      {"inflates past its declared size to a wrong CRC-32",
       {inflates_more_bad_crc},
       200,
       "CRC error"},
      {"inflates far past the release", {bomb}, 10, "解压长度不一致"},
      {"stored data longer than declared", {stored_longer}, 5, "解压长度不一致"},
      {"stored data shorter than declared", {stored_shorter}, 10, "解压长度不一致"},
      {"CRC mismatch", {bad_crc}, 3, "CRC error"},
      {"CRC mismatch after inflating", {deflated_bad_crc}, 3, "CRC error"},
      {"encrypted entry", {encrypted}, 3, "Encryption method not supported"},
      {"unsupported method", {bzip2}, 3, "Compression method not supported"},
  };
}

TEST_P(UnpackTest, SizeAndIntegrityRules) {
  for (const auto& c : size_cases()) {
    SCOPED_TRACE(c.label);
    auto result = unpack(c.entries, c.unpacked_size, c.zip64);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), c.error);
    // Every case here fails, so this also shows that the next one starts without a destination,
    // and no clean-up is needed.
    EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));
  }
}

// Entries failing while their content is written. The error is that of the first failing
// entry in the package's order, however long each one takes: a slow entry (4 MiB to inflate,
// its CRC checked at the end) first lets other workers meet a later failure sooner.
struct DataCase {
  const char* label;
  std::vector<RawEntry> entries;
  std::uint64_t unpacked_size;
  const char* error;
};

std::vector<DataCase> data_cases() {
  // 4 MiB, or 4,194,304 bytes: long enough to inflate that quick entries behind it can finish or
  // fail first when there are several workers.
  constexpr std::uint64_t kSlow = 4 << 20;
  RawEntry slow = raw_file("payload/slow", std::string(kSlow, 's'));
  slow.method = 8;
  RawEntry slow_bad_crc = slow;
  slow_bad_crc.crc = 0x12345678;
  RawEntry bad_crc = raw_file("payload/crc", "abc");
  bad_crc.crc = 0x12345678;
  RawEntry too_short = raw_file("payload/short", "01234");
  // Declares 10 bytes and holds 5. The release sizes below count the declared 10, so the total
  // passes and the failure waits until the content is read.
  too_short.declared_size = 10;
  // The last three cases put a failure of another kind (name, total or file type) behind the slow
  // entry. These can be noticed while the slow entry is still inflating, yet the earlier entry's
  // CRC error has to win. In the third case the sum is 4 MiB + 3 + 10, hence `kSlow + 13`.
  return {
      {"slow CRC failure before a quick length failure",
       {slow_bad_crc, too_short},
       kSlow + 10,
       "CRC error"},
      {"quick length failure before a slow CRC failure",
       {too_short, slow_bad_crc},
       kSlow + 10,
       "解压长度不一致"},
      {"a good slow entry, then a CRC and a length failure",
       {slow, bad_crc, too_short},
       kSlow + 13,
       "CRC error"},
      {"data failure before a broken name",
       {slow_bad_crc, raw_file("payload/../x", "x")},
       kSlow + 1,
       "CRC error"},
      {"data failure before the total runs over",
       {slow_bad_crc, raw_file("payload/b", "over")},
       kSlow,
       "CRC error"},
      {"data failure before a file where a directory is",
       {slow_bad_crc, raw_dir("payload/d/"), raw_file("payload/d", "x")},
       kSlow + 1,
       "CRC error"},
  };
}

TEST_P(UnpackTest, FirstDataFailureInPackageOrderIsReported) {
  for (const auto& c : data_cases()) {
    SCOPED_TRACE(c.label);
    // Run with one worker, the entries are met in order anyway; with four, this fails if the error
    // that happens first is the one kept.
    auto result = unpack(c.entries, c.unpacked_size);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), c.error);
    EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));
  }
}

// A deflated entry that inflates to much more than the release: only `unpacked_size` + 1 bytes
// are taken from it. Its stream turns invalid far past that point, so a reader that went on
// would end with the decompressor's error instead of the length test.
TEST_P(UnpackTest, LyingEntryIsReadNoFurtherThanOneBytePastTheRelease) {
  std::string incompressible(256 * 1024, '\0');
  // A fixed seed gives the same bytes, and so the same stream, on every run.
  std::mt19937 random(7);
  for (char& c : incompressible) c = static_cast<char>(random());
  z_stream stream{};
  // Negative window bits ask zlib for a raw deflate stream without its header and trailer, the
  // form that ZIP entries hold.
  ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // The extra 16 bytes leave room for the empty block that the sync flush appends.
  std::string deflated(deflateBound(&stream, incompressible.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(incompressible.data());
  stream.avail_in = static_cast<uInt>(incompressible.size());
  stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
  stream.avail_out = static_cast<uInt>(deflated.size());
  // A sync flush ends on a byte boundary without marking a last block, so the stream stays open
  // and the broken block can be appended as whole bytes. `Z_FINISH` would close it, and an
  // inflater would never reach them.
  ASSERT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);
  deflated.resize(stream.total_out);
  deflateEnd(&stream);
  // A final block of the reserved type 3: "invalid block type" once it is reached.
  deflated += std::string("\x07\xff\xff\xff", 4);

  RawEntry liar = raw_file("payload/a", "0123456789");
  liar.method = 8;
  // Replaces the stored bytes only: the headers go on declaring the 10 bytes of "0123456789".
  liar.stored_data = deflated;
  auto result = unpack({liar}, 10);
  ASSERT_FALSE(result);
  // The reader takes 11 bytes, one more than the release's 10. That is enough to prove the entry
  // too long, and far from the broken block behind 262,144 good bytes.
  EXPECT_EQ(result.error().full_text(), "解压长度不一致");
  EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));

  // The same stream read to its end fails where the stream breaks.
  auto whole = unpack({liar}, incompressible.size() + 10);
  ASSERT_FALSE(whole);
  // This proves that the stream really is broken: the release of 262,144 + 10 bytes is larger than
  // the good part, so the limit no longer stops the reader before the bad block.
  EXPECT_EQ(whole.error().full_text(), "Zlib error: data error");
}

// Local headers that disagree with the central directory: another reader, going by the local
// headers, would see another archive. Refused with the reader's own error.
TEST_P(UnpackTest, LocalHeadersMustAgreeWithTheCentralDirectory) {
  // Each case starts from the same good entry and changes it through `change`. Fields under
  // `local` alter the local header alone, and the central directory keeps the original value.
  auto differing = [](auto change) {
    RawEntry entry = raw_file("payload/a", "abc");
    change(entry);
    return entry;
  };
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
    bool zip64 = false;
  } cases[] = {
      {"another name", {differing([](RawEntry& e) { e.local.name = "payload/b"; })}},
      {"a Unicode path field only in the central record", {differing([](RawEntry& e) {
         e.extra = nktest::unicode_path_field("payload/a", "payload/b");
         e.local.extra = "";
       })}},
      {"another name of the same length",
       {differing([](RawEntry& e) { e.local.name = "payload/A"; })}},
      {"another size", {differing([](RawEntry& e) { e.local.declared_size = 2; })}},
      {"another size in ZIP64 records",
       {differing([](RawEntry& e) { e.local.declared_size = 2; })},
       true},
      {"another method", {differing([](RawEntry& e) { e.local.method = 8; })}},
      {"the UTF-8 flag only locally",
       {differing([](RawEntry& e) { e.local.flags = nktest::kFlagUtf8; })}},
      {"the encryption flag only locally",
       {differing([](RawEntry& e) { e.local.flags = nktest::kFlagEncrypted; })}},
      {"a data descriptor only locally", {differing([](RawEntry& e) { e.local.flags = 0x0008; })}},
      {"a name recorded twice, one local header differing",
       {raw_file("payload/a", "old"), differing([](RawEntry& e) { e.local.name = "payload/z"; })}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // "payload/a" holds 3 bytes in the central directory, so the size agrees with the release and
    // only the disagreement can be refused.
    auto result = unpack(c.entries, 3, c.zip64);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "Zip archive inconsistent");
    EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));
  }
  // Agreeing headers, also in ZIP64 records and with a name recorded twice, still unpack.
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "ZIP64" : "plain");
    // Both records hold 3 bytes and the release allows 3: only the later one is counted and
    // written, or the total would be 6.
    ASSERT_TRUE(unpack({raw_file("payload/a", "old"), raw_file("payload/a", "abc")}, 3, zip64));
    EXPECT_EQ(nktest::read_file(in_dest("a")), "abc");
    // The ZIP64 round uses the same destination and would be refused if the tree were still there.
    ASSERT_TRUE(nkbase::fs::remove_tree(dest()));
  }
}

TEST_P(UnpackTest, Zip64ArchiveUnpacks) {
  // No entry records "Contents/MacOS/", so its directory has to come from this file's path. The
  // total is 5000 + 2 bytes.
  RawEntry deflated = raw_file("payload/Contents/MacOS/norvak-desk", std::string(5000, 'q'));
  deflated.method = 8;
  deflated.external_attributes = nktest::unix_attributes(0100755);
  ASSERT_TRUE(
      unpack({raw_dir("payload/Contents/"), deflated, raw_file("payload/b", "bb")}, 5002, true));
  EXPECT_EQ(nktest::read_file(in_dest("Contents/MacOS/norvak-desk")), std::string(5000, 'q'));
  EXPECT_EQ(mode_of(in_dest("Contents/MacOS/norvak-desk")), 0755);
}

TEST_P(UnpackTest, EntryCountLimitCountsDistinctNames) {
  // The first entry is refused by its name, so the count test is the only one that can come
  // before it.
  auto records = [](std::size_t count) {
    // Counts as the first record, which is why the loop starts at 1: `records(n)` returns exactly
    // n entries.
    std::vector<RawEntry> entries{raw_file("bad", "")};
    for (std::size_t i = 1; i < count; ++i)
      entries.push_back(raw_file("payload/" + std::to_string(i), ""));
    return entries;
  };
  struct {
    const char* label;
    std::vector<RawEntry> entries;
    const char* error;
  } cases[] = {
      {"20,000 entries", records(20'000), "不安全的更新包路径"},
      {"20,001 entries", records(20'001), "更新包文件过多"},
      {"20,001 records, 20,000 names", records(20'001), "不安全的更新包路径"},
  };
  // The last record was "payload/20000". Renamed to the already used "payload/1", it leaves 20,001
  // records with 20,000 distinct names, which is within the limit, so the bad first name is
  // reported instead.
  cases[2].entries.back().name = "payload/1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = unpack(c.entries, 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), c.error);
    EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));
  }
}

TEST_P(UnpackTest, ExistingDestinationIsLeftAlone) {
  // The destination exists before the call, so the clean-up after a failure must not take it: only
  // a tree that the unpack itself created may be removed.
  ASSERT_TRUE(nkbase::fs::create_directories(dest()));
  nktest::write_file(in_dest("keep"), "mine");
  auto result = unpack({raw_file("payload/a", "x")}, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "暂存目录已存在");
  EXPECT_EQ(nktest::read_file(in_dest("keep")), "mine");
}

TEST_P(UnpackTest, UnreadablePackagesRemoveTheDestination) {
  // Nothing has been written to `package()` yet in this test, so the open itself fails.
  auto missing = unpack_file(1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "No such file or directory");
  EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));

  nktest::write_file(package(), "not a zip at all, just some text that is long enough");
  // Depends on the first call leaving no destination; otherwise this one would report that the
  // destination exists and never look at the package.
  auto garbage = unpack_file(1);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().full_text(), "Not a zip archive");
  EXPECT_FALSE(nkbase::fs::exists_no_follow(dest()));
}

// One worker means the calling thread alone. The lambda names the two runs "1Workers" and
// "4Workers"; GoogleTest needs such suffixes to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Workers, UnpackTest, ::testing::Values(1u, 4u),
                         [](const auto& info) { return std::to_string(info.param) + "Workers"; });

}  // namespace
}  // namespace archive_unpack_test
