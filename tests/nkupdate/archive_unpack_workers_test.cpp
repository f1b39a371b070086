// The unpack on several threads keeps every promise of the calling thread alone: a failure stops
// every worker within a buffer, the bytes written stay within the declared sizes, memory within
// fixed bounds whatever the central directory holds, and a thread that cannot start, a failed
// allocation in any thread or a stop request is an ordinary outcome that leaves no destination.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs_faults.h"
#include "kit/allocation_failure.h"
#include "kit/command.h"
#include "kit/file_facts.h"
#include "kit/raw_zip.h"
#include "kit/temp_dir.h"
#include "nkbase/stop.h"
#include "nkupdate/archive.h"

namespace archive_unpack_workers_test {
namespace {

using nktest::raw_file;
using nktest::RawEntry;

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string deflate_raw(const std::string& content) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A deflated entry holding `content`, declaring `declared` bytes.
RawEntry deflated(std::string name, const std::string& content, std::uint64_t declared) {
  RawEntry entry = raw_file(std::move(name), "");
  entry.method = 8;
  entry.stored_data = deflate_raw(content);
  entry.crc = crc_of(content);
  entry.declared_size = declared;
  return entry;
}

class UnpackWorkersTest : public ::testing::TestWithParam<unsigned> {
 protected:
  std::string package() const { return dir_.join("release.zip"); }
  std::string dest() const { return dir_.join("stage/NkDeskLink.app"); }

  nkupdate::Result<void> unpack(std::uint64_t unpacked_size) {
    nkupdate::manifest::Release release;
    release.unpacked_size = unpacked_size;
    return nkupdate::archive::unpack(package(), dest(), release, {}, {GetParam()});
  }

  // Five deflated files of `each` bytes, the third with a wrong CRC-32 when `broken`.
  std::uint64_t write_five(std::size_t each, bool broken) {
    std::vector<RawEntry> entries;
    for (char c : std::string("abcde")) {
      RawEntry entry = raw_file(std::string("payload/d/") + c, std::string(each, c));
      entry.method = 8;
      if (broken && c == 'c') entry.crc = 0x12345678;
      entries.push_back(entry);
    }
    nktest::write_raw_zip(package(), entries);
    return 5 * each;
  }
  void expect_five(std::size_t each) {
    for (char c : std::string("abcde"))
      EXPECT_EQ(nktest::content_of(dest() + "/d/" + c), std::string(each, c)) << c;
  }

  nktest::TempDir dir_;
};

// An entry that fails late, before entries much larger than itself: the workers busy with these
// stop within a buffer of the failure, instead of writing them whole.
TEST_P(UnpackWorkersTest, AFailureStopsEveryWorkerWithinABuffer) {
  constexpr std::uint64_t kFailing = 256 * 1024;
  constexpr std::uint64_t kLarge = 24 << 20;
  RawEntry failing = raw_file("payload/a", std::string(kFailing, 'a'));
  failing.crc = 0x12345678;
  std::vector<RawEntry> entries{failing};
  const RawEntry large = deflated("", std::string(kLarge, 'b'), kLarge);
  for (const char* name : {"payload/b", "payload/c", "payload/d"}) {
    entries.push_back(large);
    entries.back().name = name;
  }
  nktest::write_raw_zip(package(), entries);

  nkbase::fs::seam::DiskRoom disk(std::uint64_t{1} << 40);
  auto result = unpack(kFailing + 3 * kLarge);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "CRC error");
  EXPECT_FALSE(nktest::exists(dest()));
  // The failing entry, and what the others wrote before it failed: far from all of them.
  EXPECT_LT(disk.used(), kFailing + kLarge);
}

// Entries that inflate to more than they declare, on a disk with only the room that the
// free-space check asks for (the unpacked size): nothing past a declared size is written, so the
// disk never fills and the error is the length test's, with any number of workers.
struct RoomCase {
  const char* what;
  std::vector<RawEntry> entries;
  const char* error;  // null: unpacks
};

TEST_P(UnpackWorkersTest, LyingEntriesNeverWritePastTheRoomTheReleaseAsksFor) {
  constexpr std::uint64_t kRoom = 1 << 20;
  const std::string beyond(2 * kRoom, '\0');
  std::vector<RawEntry> liars;
  for (const char* name : {"payload/a", "payload/b", "payload/c", "payload/d"})
    liars.push_back(deflated(name, beyond, 1));
  const std::string quarter(kRoom / 4, 'q');
  std::vector<RawEntry> quarters;
  for (const char* name : {"payload/a", "payload/b", "payload/c", "payload/d"})
    quarters.push_back(deflated(name, quarter, quarter.size()));
  const std::string most(kRoom - 1, 'm');
  const RoomCase cases[] = {
      {"four entries of 1 byte inflating past the release", liars, "解压长度不一致"},
      {"an entry filling the room but a byte, then a liar",
       {deflated("payload/a", most, most.size()), deflated("payload/b", beyond, 1)},
       "解压长度不一致"},
      {"entries filling the room exactly", quarters, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nktest::write_raw_zip(package(), c.entries);
    nkbase::fs::seam::DiskRoom disk(kRoom);
    auto result = unpack(kRoom);
    EXPECT_EQ(disk.refusals(), 0);
    EXPECT_LE(disk.used(), kRoom);
    if (c.error != nullptr) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().full_text(), c.error);
      EXPECT_FALSE(nktest::exists(dest()));
    } else {
      ASSERT_TRUE(result) << result.error().full_text();
      EXPECT_EQ(disk.used(), kRoom);
      std::filesystem::remove_all(dest());
    }
  }
}

// A central directory of 10 MB, swollen by comments: the unpack keeps only what it needs of each
// entry, so its memory stays far below the directory's size, whatever the number of workers.
TEST_P(UnpackWorkersTest, MemoryHoldsWhatTheUnpackKeepsNotTheDirectory) {
  constexpr std::size_t kEntries = 160;
  std::vector<RawEntry> entries;
  for (std::size_t i = 0; i < kEntries; ++i) {
    entries.push_back(raw_file("payload/f" + std::to_string(i), "x"));
    entries.back().comment = std::string(64000, 'c');
  }
  nktest::write_raw_zip(package(), entries);
  auto run = nktest::run_command(NK_UNPACK_CHILD_PATH, {package(), dest(), std::to_string(kEntries),
                                                        std::to_string(GetParam())});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream out(run.out);
  long growth_kib = 0;
  std::string outcome;
  out >> growth_kib >> outcome;
  EXPECT_EQ(outcome, "OK");
  EXPECT_LT(growth_kib, 4 * 1024) << "peak grew by " << growth_kib << " KiB";
}

// Threads that the system will not start: the unpack goes on with those it has, down to the
// calling thread alone, with the outcome and error of any other run.
TEST_P(UnpackWorkersTest, ThreadsThatCannotStartLeaveTheWorkToFewer) {
  for (long allowed : {0L, 1L, 2L}) {
    SCOPED_TRACE(std::to_string(allowed) + " threads allowed");
    for (bool broken : {false, true}) {
      const std::uint64_t size = write_five(100000, broken);
      nkbase::fs::seam::ThreadLimit limit(allowed);
      auto result = unpack(size);
      EXPECT_EQ(limit.refused() > 0, GetParam() > 1);
      if (broken) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full_text(), "CRC error");
        EXPECT_FALSE(nktest::exists(dest()));
      } else {
        ASSERT_TRUE(result) << result.error().full_text();
        expect_five(100000);
        std::filesystem::remove_all(dest());
      }
    }
  }
}

// An allocation that fails in whichever thread makes it, each in turn: every run ends as a
// success with the whole tree or as an ordinary failure with no destination; none ends the
// process. With an entry failing its CRC-32 test, the workers allocate too: its error.
TEST_P(UnpackWorkersTest, AFailedAllocationInAnyThreadIsAnOrdinaryOutcome) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "an entry failing" : "a good package");
    nkupdate::manifest::Release release;
    release.unpacked_size = write_five(20000, broken);
    const std::string from = package();
    const std::string to = dest();
    long nth = 1;
    for (;; ++nth) {
      ASSERT_LT(nth, 5000) << "allocations without end";
      nkupdate::Result<void> result;
      bool fired = false;
      {
        nktest::AllocationFailure failure(true);
        failure.arm(nth);
        result = nkupdate::archive::unpack(from, to, release, {}, {GetParam()});
        fired = failure.fired();
      }
      SCOPED_TRACE("allocation " + std::to_string(nth) + (fired ? " failed" : " not reached"));
      if (result) {
        EXPECT_FALSE(broken);
        expect_five(20000);
        std::filesystem::remove_all(dest());
      } else {
        const std::string text = result.error().full_text();
        EXPECT_TRUE(text == "std::bad_alloc" || (broken && text == "CRC error")) << text;
        EXPECT_FALSE(nktest::exists(dest()));
      }
      if (!fired) {
        EXPECT_EQ(result.has_value(), !broken);
        break;
      }
      if (HasFailure()) return;
    }
    EXPECT_GT(nth, 20);
  }
}

// A stop asked for while entries are being written (here when the calling thread has created
// the third file) ends the unpack with the stop's error, the destination removed.
TEST_P(UnpackWorkersTest, AStopRequestEndsTheUnpack) {
  const std::uint64_t size = write_five(1 << 20, false);
  {
    nkbase::fs::seam::CallObserver observer([&] {
      if (nktest::exists(dest() + "/d/c")) nkbase::stop::request(0);
    });
    auto result = unpack(size);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), nkbase::stop::stopped());
  }
  nkbase::stop::reset();
  EXPECT_FALSE(nktest::exists(dest()));
}

INSTANTIATE_TEST_SUITE_P(Workers, UnpackWorkersTest, ::testing::Values(1u, 4u),
                         [](const auto& info) { return std::to_string(info.param) + "Workers"; });

}  // namespace
}  // namespace archive_unpack_workers_test
