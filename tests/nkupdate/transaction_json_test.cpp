/*
 * Fixes the JSON text of the update record and of the smaller Snapshot and JournalEntry types, in
 * both directions. One sample record feeds most tests: it is written in compact or pretty form,
 * compared character by character, and parsed back to an equal value. Other tests alter the good
 * text to find which input is accepted, or pass positional arrays instead of objects. The last
 * test covers sibling_bundle_path, which derives bundle paths next to the installed one.
 */
#include <gtest/gtest.h>

#include "kit/transactions.h"
#include "nkupdate/transaction.h"

namespace transaction_json_test {
namespace {

using namespace nkupdate::transaction;

// Has to equal the id of the record made by valid_transaction, since the expected texts repeat it
// as id and nonce and inside three of the paths.
const std::string kId = std::string(32, 'a') + std::string(32, '7');

Transaction sample() {
  // The Layout is filled in directly, so nothing is created on disk; its updates path shows up
  // only as the start of the snapshot path.
  nkupdate::store::Layout layout{"/d/x", "/d/x.updates"};
  Transaction record = nktest::valid_transaction(layout);
  // Puts a line feed, quotes, non-ASCII text, a control character and a backslash into one field,
  // so each test that compares the text also checks the escaping.
  record.release.notes = "line\n\"q\" 更新\x07\\";
  return record;
}

const std::string kRelease =
    R"({"id":"build-42","version":"2.1.0","platform":"macos","arch":"x86_64","min_os":"14.0",)"
    R"("min_launcher":1,"size":1024,"unpacked_size":4096,"sha256":")" +
    std::string(64, '0') +
    R"(","url":"https://updates.example.com/releases/build-42.zip",)"
    R"("notes":"line\n\"q\" 更新\u0007\\"})";

TEST(TransactionText, CompactFormInFieldOrder) {
  auto text = compact_text(sample());
  ASSERT_TRUE(text);
  // The comparison fixes the member order as well as the values, and shows that an absent error is
  // written as null rather than left out.
  EXPECT_EQ(*text, R"({"format":1,"id":")" + kId + R"(","phase":"applying","release":)" + kRelease +
                       R"(,"install":"/Users/u/Applications/NorvakAI助手.app",)"
                       R"("previous":"/Users/u/Applications/.ZereduZeri-previous-)" +
                       kId + R"(.app","candidate":"/Users/u/Applications/.ZereduZeri-candidate-)" +
                       kId + R"(.app","snapshot":"/d/x.updates/snapshots/)" + kId +
                       R"(","nonce":")" + kId +
                       R"(","pauses":{"capture":true,"sends":false},"error":null})");
}

TEST(TransactionText, PrettyFormIndentsTwoSpacesWithoutFinalLineFeed) {
  Transaction record = sample();
  record.phase = Phase::recovery_required;
  // Sets the error, so the pretty form covers a string where the compact test covers null.
  record.error = "回滚失败";
  auto text = pretty_text(record);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"format\": 1,\n"
            "  \"id\": \"" +
                kId +
                "\",\n"
                "  \"phase\": \"recovery_required\",\n"
                "  \"release\": {\n"
                "    \"id\": \"build-42\",\n"
                "    \"version\": \"2.1.0\",\n"
                "    \"platform\": \"macos\",\n"
                "    \"arch\": \"x86_64\",\n"
                "    \"min_os\": \"14.0\",\n"
                "    \"min_launcher\": 1,\n"
                "    \"size\": 1024,\n"
                "    \"unpacked_size\": 4096,\n"
                "    \"sha256\": \"" +
                std::string(64, '0') +
                "\",\n"
                "    \"url\": \"https://updates.example.com/releases/build-42.zip\",\n"
                "    \"notes\": \"line\\n\\\"q\\\" 更新\\u0007\\\\\"\n"
                "  },\n"
                "  \"install\": \"/Users/u/Applications/NorvakAI助手.app\",\n"
                "  \"previous\": \"/Users/u/Applications/.ZereduZeri-previous-" +
                kId +
                ".app\",\n"
                "  \"candidate\": \"/Users/u/Applications/.ZereduZeri-candidate-" +
                kId +
                ".app\",\n"
                "  \"snapshot\": \"/d/x.updates/snapshots/" +
                kId +
                "\",\n"
                "  \"nonce\": \"" +
                kId +
                "\",\n"
                "  \"pauses\": {\n"
                "    \"capture\": true,\n"
                "    \"sends\": false\n"
                "  },\n"
                "  \"error\": \"回滚失败\"\n"
                "}");
  EXPECT_EQ(*parse_transaction(*text), record);
}

TEST(TransactionText, EveryPhaseRoundTrips) {
  // The order has to match the numeric values of Phase, because the loop casts the index.
  // Inserting a phase in the middle of the enum shifts the names after it and fails here.
  const char* names[] = {"ready",     "cancelled",    "snapshotting", "applying",         "trial",
                         "committed", "rolling_back", "rolled_back",  "recovery_required"};
  for (int i = 0; i < 9; ++i) {
    Transaction record = sample();
    record.phase = static_cast<Phase>(i);
    EXPECT_EQ(phase_name(record.phase), names[i]);
    auto text = compact_text(record);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(std::string("\"phase\":\"") + names[i] + "\""), std::string::npos);
    EXPECT_EQ(*parse_transaction(*text), record) << names[i];
  }
}

TEST(TransactionText, ReadingRules) {
  const std::string good = *compact_text(sample());
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    // Changes the first match only. If `from` is not in the text, find returns npos and replace
    // throws std::out_of_range, so a case that no longer fits the sample fails instead of testing
    // the unchanged text.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    // Unknown members are skipped at the top level but refused inside Release. `error` may be
    // missing, while `nonce` and the members of Pauses may not. In the `install` case the old path
    // becomes the value of an unknown member "x", which keeps the text valid JSON, so the null is
    // the only thing left to refuse.
    const char* error;  // nullptr: reads as `sample()` (error absent)
  } cases[] = {
      {replace(R"("format":1,)", R"("format":1,"later":{"a":[1]},)"), nullptr},
      {replace(R"(,"error":null)", ""), nullptr},
      {" \n" + good + "\t\n", nullptr},
      {replace(R"("platform":"macos",)", R"("platform":"macos","extra":1,)"),
       "unknown member \"extra\" in Release"},
      {replace(R"("format":1,)", R"("format":1,"format":1,)"), "duplicate member \"format\""},
      {replace(R"("phase":"applying")", R"("phase":"Applying")"), "unknown phase \"Applying\""},
      {replace(R"("format":1)", R"("format":-1)"), "expected an unsigned 32-bit integer"},
      {replace(R"("capture":true,)", ""), "missing member \"capture\" in Pauses"},
      {replace(R"("nonce":")" + kId + "\",", ""), "missing member \"nonce\" in Transaction"},
      {replace(R"("install":)", R"("install":null,"x":)"), "expected a string, got null"},
      {good + "x", "parse error"},
  };
  for (const auto& c : cases) {
    auto record = parse_transaction(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(record) << c.text << ": " << record.error().full_text();
      EXPECT_EQ(*record, sample());
    } else {
      ASSERT_FALSE(record) << c.text;
      // Looks for a piece of the message, so context added around it does not break the case.
      EXPECT_NE(record.error().full_text().find(c.error), std::string::npos)
          << record.error().full_text();
    }
  }
}

TEST(TransactionText, PositionalArrayForms) {
  Transaction record = sample();
  record.error = "e";
  // Eleven values in the same order as the object's members. The release stays an object here and
  // the pauses become an array, so the two forms can be mixed in one text.
  const std::string text = "[1,\"" + kId + "\",\"applying\"," + kRelease +
                           ",\"/Users/u/Applications/NorvakAI助手.app\","
                           "\"/Users/u/Applications/.ZereduZeri-previous-" +
                           kId +
                           ".app\","
                           "\"/Users/u/Applications/.ZereduZeri-candidate-" +
                           kId +
                           ".app\","
                           "\"/d/x.updates/snapshots/" +
                           kId + "\",\"" + kId + "\",[true,false],\"e\"]";
  auto read = parse_transaction(text);
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, record);
  // Ten values: the error may not be left out in this form.
  EXPECT_FALSE(parse_transaction(text.substr(0, text.size() - 5) + "]"));

  EXPECT_EQ(*parse_snapshot("[true,false]"), (Snapshot{true, false}));
  // Members of an object may come in any order and unknown ones are skipped, so config is read
  // correctly although it stands first.
  EXPECT_EQ(*parse_snapshot(R"({"config":true,"db":false,"more":0})"), (Snapshot{false, true}));
  // Both members are required: config does not fall back to false.
  EXPECT_FALSE(parse_snapshot(R"({"db":true})"));
  EXPECT_EQ(*parse_journal_entry(R"(["p","s"])"), (JournalEntry{"p", "s"}));
  EXPECT_EQ(*compact_text(Snapshot{true, false}), R"({"db":true,"config":false})");
  EXPECT_EQ(*pretty_text(Snapshot{true, false}), "{\n  \"db\": true,\n  \"config\": false\n}");
  // The payload is itself JSON text but is stored as a string, so its quotes are escaped once
  // more.
  EXPECT_EQ(*compact_text(JournalEntry{"{\"a\":1}", "ab"}),
            R"({"payload":"{\"a\":1}","sha256":"ab"})");
}

TEST(TransactionText, NonUtf8PathIsAWriterError) {
  Transaction record = sample();
  // Byte 0xFF never occurs in valid UTF-8. The writer has to fail rather than substitute a
  // character, since a changed path would name a different file.
  record.install = "/Users/u/Applications/\xff.app";
  EXPECT_FALSE(compact_text(record));
  EXPECT_FALSE(pretty_text(record));
}

TEST(SiblingBundlePath, BesideTheInstalledBundle) {
  EXPECT_EQ(*sibling_bundle_path("/Applications/A.app", "previous", "ab"),
            "/Applications/.ZereduZeri-previous-ab.app");
  // The trailing slash is ignored; otherwise the parent would be A.app itself and the sibling
  // would land inside the bundle.
  EXPECT_EQ(*sibling_bundle_path("/Users/u/Applications/A.app/", "candidate", "cd"),
            "/Users/u/Applications/.ZereduZeri-candidate-cd.app");
  // With the root as parent the result has one leading slash, not two.
  EXPECT_EQ(*sibling_bundle_path("/A.app", "previous", "x"), "/.ZereduZeri-previous-x.app");
  // Neither an empty path nor the root has a parent directory to put a sibling in, so both are
  // errors.
  for (const char* install : {"", "/"})
    EXPECT_EQ(sibling_bundle_path(install, "previous", "x").error().full_text(),
              "安装路径没有父目录");
}

}  // namespace
}  // namespace transaction_json_test
