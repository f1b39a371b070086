/*
 * Checks how a Transaction is saved to and loaded from two files: transaction.json, which holds
 * the latest record, and journal.jsonl, which gains one line with a SHA-256 per save. The tests
 * write these files through save() or by hand, then compare the record that load() picks, or its
 * error. A primary in a final phase wins over a journal entry of the same id; otherwise the last
 * valid journal entry is taken, and the primary serves when there is no journal. The parameterized
 * tests then fix the order of the checks run on the chosen record.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/matchers.h"
#include "kit/param_names.h"
#include "kit/temp_dir.h"
#include "kit/transactions.h"
#include "nkbase/digest.h"
#include "nkbase/process.h"
#include "nkupdate/transaction.h"

namespace transaction_save_load_test {
namespace {

using namespace nkupdate::transaction;
using nkupdate::store::Layout;

// Expected when a primary exists but cannot be used and the journal yields no entry, even if the
// journal is simply absent. A damaged journal without a primary counts as no record instead.
constexpr const char* kBothDamaged = "更新事务与恢复日志都损坏，请使用官方安装包修复";

class TransactionStore : public ::testing::Test {
 protected:
  // The data directory lies inside a path ending in ".app", which the install rows need to name a
  // bundle that is an ancestor of it.
  void SetUp() override { layout_ = *Layout::create(dir_.join("u/Norvak.app/data")); }

  std::string primary() const { return layout_.updates + "/transaction.json"; }
  std::string journal() const { return layout_.updates + "/journal.jsonl"; }
  // Records made here share id and nonce and differ in phase and error, so they count as states of
  // one update.
  Transaction record(Phase phase, const std::string& error = "") const {
    Transaction r = nktest::valid_transaction(layout_);
    r.phase = phase;
    if (!error.empty()) r.error = error;
    return r;
  }
  // One journal line for `r`, digest as written unless `digest` is given.
  static std::string line_of(const Transaction& r, std::string digest = "") {
    // The record is serialized twice: its compact text becomes a string member of the entry, with
    // its quotes escaped. The digest covers the text before that escaping.
    std::string payload = *compact_text(r);
    if (digest.empty()) digest = nkbase::digest::sha256_hex(payload);
    return *compact_text(JournalEntry{payload, digest}) + "\n";
  }
  void append(const std::string& text) const {
    nktest::write_file(journal(), read_or_empty(journal()) + text);
  }
  // A missing file reads as empty, so append() also works before the first save.
  static std::string read_or_empty(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? nktest::read_file(path) : "";
  }
  // nullopt stands for "no record" and also for a failed load, but the failure has by then been
  // reported by the EXPECT.
  std::optional<Transaction> loaded() const {
    auto result = load(layout_);
    EXPECT_TRUE(result) << result.error().full_text();
    return result ? *result : std::nullopt;
  }
  std::string load_error() const {
    auto result = load(layout_);
    // The placeholder matches no expected message, so an unexpected success fails the comparison
    // and is readable in the output.
    return result ? "(loaded)" : result.error().full_text();
  }

  nktest::TempDir dir_;
  Layout layout_;
};

TEST_F(TransactionStore, SaveWritesBothFilesAndLoadReadsThemBack) {
  // An untouched layout is not an error: load succeeds and holds no record.
  EXPECT_EQ(loaded(), std::nullopt);
  const Transaction first = record(Phase::applying);
  const Transaction second = record(Phase::rolling_back, "中断");
  ASSERT_TRUE(first.save(layout_));
  ASSERT_TRUE(second.save(layout_));

  EXPECT_EQ(loaded(), second);
  EXPECT_EQ(nktest::read_file(primary()), *pretty_text(second));
  // The primary ends at its closing brace without a line feed, while a journal line needs one to
  // count.
  EXPECT_TRUE(nktest::read_file(primary()).ends_with("\n}"));
  // Saving appends to the journal, so the earlier state is still there after the second save.
  EXPECT_EQ(nktest::read_file(journal()), line_of(first) + line_of(second));
  struct stat st {};
  ASSERT_EQ(::stat(primary().c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits in view, so the mode must be exactly read and write
  // for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(TransactionStore, TornLastLineIsIgnoredThenCutByTheNextSave) {
  const Transaction first = record(Phase::applying);
  const Transaction second = record(Phase::trial);
  ASSERT_TRUE(first.save(layout_));
  std::string torn = line_of(second);
  // Dropping just the line feed leaves valid JSON with a matching digest, so it is the missing
  // line feed alone that makes the entry not count. The primary is removed next, to make load
  // depend on the journal.
  torn.pop_back();
  ::unlink(primary().c_str());
  append(torn);  // a complete entry, but no line feed
  EXPECT_EQ(loaded(), first);

  ASSERT_TRUE(second.save(layout_));
  // Without the cut, the new entry would be joined to the torn one and the two would form a single
  // unreadable line.
  EXPECT_EQ(nktest::read_file(journal()), line_of(first) + line_of(second));
}

TEST_F(TransactionStore, TailWithoutAnyLineFeedIsCutToNothing) {
  // 300000 bytes is more than the 262144 the repair looks at, and there is no line feed to stop
  // at, so the journal is cut to zero length.
  nktest::write_file(journal(), std::string(300000, 'x'));
  const Transaction r = record(Phase::applying);
  ASSERT_TRUE(r.save(layout_));
  EXPECT_EQ(nktest::read_file(journal()), line_of(r));
}

// The repair looks at the last 256 KiB only: a longer torn tail takes the older lines with it,
// and the new entry stands alone.
TEST_F(TransactionStore, TornTailRepairLooksNoFurtherBackThan256KiB) {
  const Transaction a = record(Phase::applying, "a");
  const Transaction b = record(Phase::trial, "b");
  const Transaction c = record(Phase::rolling_back, "c");
  struct Case {
    const char* name;
    // With 262143 bytes torn, the stretch of 262144 still holds the line feed that ends b's line,
    // and both entries stay. One byte more pushes that line feed out, and the journal is emptied.
    std::size_t torn;
    std::string kept;
  } cases[] = {
      {"torn tail within the stretch", 262144 - 1, line_of(a) + line_of(b)},
      {"torn tail filling the stretch", 262144, ""},
      {"torn tail longer than the stretch", 300000, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    nktest::write_file(journal(), line_of(a) + line_of(b) + std::string(row.torn, 'x'));
    ASSERT_TRUE(c.save(layout_));
    EXPECT_EQ(nktest::read_file(journal()), row.kept + line_of(c));
    EXPECT_EQ(loaded(), c);
  }
}

// The record's replacement fails after the journal took the new entry: load finds the new
// state there. (A directory in the record's place makes the rename fail.)
TEST_F(TransactionStore, JournalHoldsTheNewStateBeforeTheRecordIsReplaced) {
  const Transaction first = record(Phase::applying);
  const Transaction second = record(Phase::rolling_back, "中断");
  ASSERT_TRUE(first.save(layout_));
  ASSERT_EQ(::unlink(primary().c_str()), 0);
  ASSERT_EQ(::mkdir(primary().c_str(), 0700), 0);
  // With a file inside, the directory cannot be cleared away by a plain rmdir either.
  nktest::write_file(primary() + "/occupied", "");

  // A failed save does not mean the old state still holds: the journal already carries the new
  // one, and load returns it.
  ASSERT_FALSE(second.save(layout_));
  EXPECT_EQ(nktest::read_file(journal()), line_of(first) + line_of(second));
  EXPECT_EQ(loaded(), second);
}

// The in-app updater checks the same bytes with its own SHA-256: the digest must be that of
// the payload text exactly as the line carries it, as any other tool computes it.
TEST_F(TransactionStore, JournalDigestMatchesAnIndependentTool) {
  // Quotes, a backslash and non-ASCII text make the escaped and plain forms differ, so a digest
  // taken over the wrong one would not match.
  const Transaction r = record(Phase::trial, "引号 \" 与 \\ 反斜杠");
  ASSERT_TRUE(r.save(layout_));
  std::string line = nktest::read_file(journal());
  ASSERT_TRUE(line.ends_with("\n"));
  // The parser is given the entry without the line feed that separates lines.
  line.pop_back();
  auto entry = parse_journal_entry(line);
  ASSERT_TRUE(entry) << entry.error().full_text();
  EXPECT_EQ(entry->payload, *compact_text(r));
  nktest::write_file(dir_.join("payload"), entry->payload);

  // Linux usually has sha256sum at this path, while macOS ships shasum, which needs `-a 256` to
  // select the algorithm.
  const bool gnu = ::access("/usr/bin/sha256sum", X_OK) == 0;
  auto tool = gnu ? nkbase::process::run("/usr/bin/sha256sum", {dir_.join("payload")},
                                         nkbase::process::Streams::collect)
                  : nkbase::process::run("/usr/bin/shasum", {"-a", "256", dir_.join("payload")},
                                         nkbase::process::Streams::collect);
  ASSERT_TRUE(tool);
  ASSERT_TRUE(tool->success);
  // Both tools print 64 hex digits first and the file name after them.
  EXPECT_EQ(entry->sha256, tool->output.substr(0, 64));
}

TEST_F(TransactionStore, JournalLinesThatFailAreSkipped) {
  const Transaction a = record(Phase::applying, "a");
  const Transaction b = record(Phase::trial, "b");
  // The right digest in the wrong case: the comparison is case-sensitive, so the entry is passed
  // over.
  std::string upper = nkbase::digest::sha256_hex(*compact_text(b));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Transaction invalid = b;
  invalid.format = 7;  // a readable record; the check runs only on the chosen one
  std::string wrong_payload = line_of(a);
  // Inside the line the payload's quotes are escaped, so the error value reads as backslash,
  // quote, a, backslash, quote: five characters. Swapping the letter keeps the JSON valid and the
  // length equal, and leaves the digest as the one thing that no longer fits.
  wrong_payload.replace(wrong_payload.find("\\\"a\\\""), 5, "\\\"z\\\"");

  // Where a bad line follows a good one, the good one stands; a bad line in the middle does not
  // hide the entry after it.
  struct Case {
    const char* name;
    std::string journal;
    std::optional<Transaction> expected;
  } cases[] = {
      {"bad line between two good", line_of(a) + "{not json\n" + line_of(b), b},
      {"upper-case digest", line_of(a) + line_of(b, upper), a},
      {"digest of another payload", line_of(a) + wrong_payload, a},
      {"payload not a record",
       line_of(a) + *compact_text(JournalEntry{"{}", nkbase::digest::sha256_hex("{}")}) + "\n", a},
      {"byte-order mark before the entry", line_of(a) + "\xEF\xBB\xBF" + line_of(b), a},
      {"empty line", line_of(a) + "\n", a},
      {"only damaged lines", "x\n{}\n", std::nullopt},
      {"empty journal", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // This test writes no primary, so the outcome rests on the journal alone.
    nktest::write_file(journal(), c.journal);
    EXPECT_EQ(loaded(), c.expected) << c.name;
  }
  // The last valid record is chosen even when it then fails a check.
  nktest::write_file(journal(), line_of(a) + line_of(invalid));
  // Validation comes after the choice: `a` would pass, yet load reports the failure of the later
  // entry and does not fall back.
  EXPECT_EQ(load_error(), "更新事务格式无效");
}

TEST_F(TransactionStore, LineLimitHoldsHoweverLongALineIs) {
  const Transaction a = record(Phase::applying, "a");
  const Transaction b = record(Phase::trial, "b");
  // A valid entry padded with blanks to exactly `length` bytes including its line feed.
  auto padded = [&](const Transaction& r, std::size_t length) {
    std::string line = line_of(r);
    // Blanks after the closing brace are legal JSON, so the entry stays valid. A line of 900 bytes
    // gets 261244 of them to reach 262144. `length` must not be below the line's own size, or the
    // unsigned subtraction wraps.
    line.insert(line.size() - 1, length - line.size(), ' ');
    return line;
  };
  // The limit of 262144 includes the line feed. A bad line within it, such as 262143 characters
  // plus the feed, is skipped and the scan goes on. A longer line ends the scan, so a valid entry
  // behind it is not seen and the last one before it stands.
  struct Case {
    const char* name;
    std::string journal;
    Transaction expected;
  } cases[] = {
      {"line of exactly the limit", line_of(a) + padded(b, 262144), b},
      {"line one byte over the limit ends the scan", line_of(a) + padded(b, 262145) + line_of(b),
       a},
      {"huge garbage line ends the scan",
       line_of(a) + std::string(3 << 20, '{') + "\n" + line_of(b), a},
      {"limit-length garbage line is skipped",
       line_of(a) + std::string(262143, 'x') + "\n" + line_of(b), b},
  };
  for (const auto& c : cases) {
    nktest::write_file(journal(), c.journal);
    EXPECT_EQ(loaded(), c.expected) << c.name;
  }
}

TEST_F(TransactionStore, ChoiceBetweenPrimaryAndJournal) {
  // Gives a record a different id that still passes the checks: id, nonce and snapshot path must
  // agree, and move_install brings the sibling bundle paths in line with the new id.
  auto other_id = [&](Transaction r) {
    const std::string id(64, 'c');
    r.id = r.nonce = id;
    r.snapshot = layout_.updates + "/snapshots/" + id;
    nktest::move_install(r, r.install);
    return r;
  };
  // The journal is written first, so an unfinished primary may be one state behind and loses. A
  // final phase settles the matter for its own id only: with another id the journal speaks of a
  // different update and is preferred.
  struct Case {
    const char* name;
    Transaction primary, logged;
    bool primary_wins;
  } cases[] = {
      {"committed primary wins", record(Phase::committed), record(Phase::applying), true},
      {"cancelled primary wins", record(Phase::cancelled), record(Phase::trial), true},
      {"rolled_back primary wins", record(Phase::rolled_back), record(Phase::rolling_back), true},
      {"unfinished primary loses", record(Phase::applying), record(Phase::rolling_back), false},
      {"final primary of another id loses", other_id(record(Phase::committed)),
       record(Phase::applying), false},
  };
  for (const auto& c : cases) {
    nktest::write_file(primary(), *pretty_text(c.primary));
    nktest::write_file(journal(), line_of(c.logged));
    EXPECT_EQ(loaded(), c.primary_wins ? c.primary : c.logged) << c.name;
  }
}

TEST_F(TransactionStore, MissingOrDamagedFiles) {
  const Transaction r = record(Phase::trial);
  struct Case {
    const char* name;
    // nullopt leaves the file out, while an empty string creates an empty file; an empty primary
    // counts as damaged, not as missing.
    std::optional<std::string> primary, journal;
    std::string outcome;  // "none", "record" or an error message
  } cases[] = {
      {"neither file", std::nullopt, std::nullopt, "none"},
      {"damaged primary, no journal", "{\"format\":", std::nullopt, kBothDamaged},
      {"empty primary, damaged journal", "", "garbage\n", kBothDamaged},
      {"damaged journal only", std::nullopt, "garbage\n", "none"},
      {"primary only", *pretty_text(r), std::nullopt, "record"},
      {"damaged primary, good journal", "[]", line_of(r), "record"},
      {"oversized primary, good journal", *pretty_text(r) + std::string(2 << 20, ' '), line_of(r),
       "record"},
  };
  for (const auto& c : cases) {
    ::unlink(primary().c_str());
    ::unlink(journal().c_str());
    // Both files were removed just above, so nothing from the previous row can decide this one.
    if (c.primary) nktest::write_file(primary(), *c.primary);
    if (c.journal) nktest::write_file(journal(), *c.journal);
    auto result = load(layout_);
    if (c.outcome == "none") {
      // "none" must be a successful load without a record, which differs from an error.
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, std::nullopt) << c.name;
    } else if (c.outcome == "record") {
      ASSERT_TRUE(result) << c.name << ": " << result.error().full_text();
      EXPECT_EQ(*result, r) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().full_text(), c.outcome) << c.name;
    }
  }
}

TEST_F(TransactionStore, UnreadableJournalIsTheSystemError) {
  ASSERT_TRUE(record(Phase::trial).save(layout_));
  ::unlink(journal().c_str());
  ASSERT_EQ(::mkdir(journal().c_str(), 0700), 0);
  // A journal that exists but cannot be read stops the load with the system's message, although
  // the primary saved above is intact.
  EXPECT_EQ(load_error(), strerror(EISDIR));
  // Saving meets the same obstacle, since it has to add its journal entry first.
  EXPECT_EQ(record(Phase::trial).save(layout_).error().full_text(), strerror(EISDIR));
}

TEST_F(TransactionStore, ExtraMemberLoadsAndIsNotWrittenBack) {
  const Transaction r = record(Phase::applying);
  std::string text = *pretty_text(r);
  // Position 1 is just behind the opening brace, so the extra member comes first and the text
  // stays valid JSON.
  text.insert(1, "\n  \"retries\": 3,");
  nktest::write_file(primary(), text);
  ASSERT_EQ(loaded(), r);
  // The unknown member is dropped on load, and save writes the record's own fields, so it is gone
  // from the file afterwards.
  ASSERT_TRUE(loaded()->save(layout_));
  EXPECT_EQ(nktest::read_file(primary()).find("retries"), std::string::npos);
}

TEST_F(TransactionStore, NonUtf8PathTouchesNoFile) {
  Transaction r = record(Phase::applying);
  // The byte 0xff occurs in no valid UTF-8 text, so the record cannot be turned into JSON.
  nktest::move_install(r, "/Users/u/Applications/\xff.app");
  ASSERT_FALSE(r.save(layout_));
  struct stat st {};
  // The save has to fail before it creates either file; a journal left behind would mean the text
  // was built too late.
  EXPECT_NE(::stat(journal().c_str(), &st), 0);
  EXPECT_NE(::stat(primary().c_str(), &st), 0);
}

// Each row changes a valid record before it is written; `load` must accept it unchanged or
// report the first check that fails.
struct CheckRow {
  const char* what;
  // Receives the layout and the temporary directory because some rows need paths that are known
  // only while the test runs.
  std::function<void(Transaction&, const Layout&, const nktest::TempDir&)> mutate;
  std::string message;  // empty: accepted
};

void PrintTo(const CheckRow& row, std::ostream* os) { *os << row.what; }

// WithParamInterface adds the parameter alone; TestWithParam would bring in ::testing::Test a
// second time, next to the fixture's.
class TransactionCheckOrder : public TransactionStore,
                              public ::testing::WithParamInterface<CheckRow> {};

TEST_P(TransactionCheckOrder, ChecksRunInOrder) {
  Transaction r = record(Phase::applying);
  GetParam().mutate(r, layout_, dir_);
  // Written by hand and without a journal, so the changed record is the one load chooses and
  // checks.
  nktest::write_file(primary(), *pretty_text(r));
  auto result = load(layout_);
  if (GetParam().message.empty()) {
    ASSERT_TRUE(result) << result.error().full_text();
    // Accepted means returned as written: a path with an odd spelling is compared leniently but
    // not rewritten.
    EXPECT_EQ(*result, r);
  } else {
    EXPECT_THAT(result, nktest::FailsWith(GetParam().message));
  }
}

CheckRow install_at(const char* what,
                    std::function<std::string(const Layout&, const nktest::TempDir&)> path,
                    std::string message) {
  return {what,
          [path](Transaction& r, const Layout& layout, const nktest::TempDir& dir) {
            // Moves the sibling paths along with the install path, so a row tests the install path
            // itself and not a mismatch with previous or candidate.
            nktest::move_install(r, path(layout, dir));
          },
          std::move(message)};
}

// For paths fixed in advance. A string literal selects this overload, as it cannot be called like
// a function; the lambda keeps its own copy because the row outlives this call.
CheckRow install_at(const char* what, std::string path, std::string message) {
  return install_at(
      what, [path](const Layout&, const nktest::TempDir&) { return path; }, std::move(message));
}

using R = Transaction;
using L = Layout;
using D = nktest::TempDir;
// The messages show the order: format and nonce, release, snapshot path, install path, then
// previous and candidate. An upper-case nonce digit passes the hex check and fails later, at the
// snapshot. Ancestors are judged by path components: "u/Norvak.ap" is a string prefix of the data
// directory but no ancestor, so it gets as far as the ".app" check.
INSTANTIATE_TEST_SUITE_P(
    Load, TransactionCheckOrder,
    ::testing::ValuesIn(std::vector<CheckRow>{
        {"valid", [](R&, const L&, const D&) {}, ""},
        {"format 2", [](R& r, const L&, const D&) { r.format = 2; }, "更新事务格式无效"},
        {"nonce of 63", [](R& r, const L&, const D&) { r.nonce.pop_back(); }, "更新事务格式无效"},
        {"bad nonce digit before the release",
         [](R& r, const L&, const D&) {
           // Two faults in one record: the nonce's message is expected, which proves that it is
           // checked before the release.
           r.nonce[5] = 'g';
           r.release.id = "bad id";
         },
         "invalid hexadecimal character 'g' at index 5"},
        {"upper-case nonce, id differs", [](R& r, const L&, const D&) { r.nonce[0] = 'A'; },
         "更新快照路径无效"},
        {"release checked", [](R& r, const L&, const D&) { r.release.id = "bad id"; },
         "构建标识无效"},
        {"id of 63", [](R& r, const L&, const D&) { r.id.pop_back(); }, "更新快照路径无效"},
        {"snapshot elsewhere", [](R& r, const L&, const D&) { r.snapshot += "x"; },
         "更新快照路径无效"},
        {"snapshot spelled differently",
         [](R& r, const L& layout, const D&) {
           // Doubled separators, a "." component and a trailing slash still name the same
           // directory, so this spelling is accepted.
           r.snapshot = layout.updates + "//snapshots/./" + r.id + "/";
         },
         ""},
        install_at("install empty", "", "安装路径无效"),
        install_at("install relative", "Users/u/Applications/A.app", "安装路径无效"),
        install_at("bundle directly in /Applications", "/Applications/NorvakAI助手.app",
                   "安装路径无效"),
        install_at("bundle in a home Applications folder", "/Users/u/Applications/NorvakAI助手.app",
                   ""),
        // <tmp>/u/Norvak.app is an ancestor of the data directory <tmp>/u/Norvak.app/data.
        install_at(
            "install is an ancestor of the data directory",
            [](const L&, const D& dir) { return dir.join("u/Norvak.app"); }, "安装路径无效"),
        install_at(
            "install is the data directory",
            [](const L& layout, const D&) { return layout.data + "/"; }, "安装路径无效"),
        install_at(
            "install a string prefix but no ancestor",
            [](const L&, const D& dir) { return dir.join("u/Norvak.ap"); }, "不是 app 安装路径"),
        install_at("APP in capitals", "/Users/u/Applications/NorvakAI.APP", "不是 app 安装路径"),
        install_at(".app alone", "/Users/u/Applications/.app", "不是 app 安装路径"),
        install_at("ends in ..", "/Users/u/Applications/x.app/..", "不是 app 安装路径"),
        {"previous elsewhere", [](R& r, const L&, const D&) { r.previous = "/tmp/p.app"; },
         "更新路径不匹配"},
        {"candidate of another id",
         [](R& r, const L&, const D&) {
           // A well-formed sibling path built from another id, so what fails is the match with
           // this record and not the shape of the path.
           r.candidate = *sibling_bundle_path(r.install, "candidate", std::string(64, 'b'));
         },
         "更新路径不匹配"},
        {"candidate with a trailing separator",
         [](R& r, const L&, const D&) { r.candidate += "/"; }, ""},
        {"previous with doubled separators",
         [](R& r, const L&, const D&) { r.previous.insert(r.previous.find("Applications"), "/"); },
         ""},
    }),
    nktest::RowName());

}  // namespace
}  // namespace transaction_save_load_test
