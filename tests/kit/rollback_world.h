#pragma once

// An application's data and updates directories, its installed bundle with the kept previous
// one, a data snapshot, the recovery agent and the record of an update in "applying": what a
// rollback finds on disk, for the tests of rollback and of the files it reads.

#include <map>
#include <string>
#include <vector>

#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "nkupdate/store.h"
#include "nkupdate/transaction.h"

namespace nktest {

inline constexpr const char* kAbsent = "(absent)";
inline constexpr const char* kAgent = "<?xml version=\"1.0\"?>\n<plist><dict/></plist>\n";
inline const std::vector<std::string> kBuildsBefore = {"build-7"};
inline const std::vector<std::string> kBuildsAfter = {"build-7", "build-42"};

// The file's bytes, or kAbsent.
std::string content_or_absent(const std::string& path);

// Every entry below `root`: its relative path mapped to the file's bytes, or to "<dir>".
std::map<std::string, std::string> tree_of(const std::string& root);

// How the snapshot's database is prepared.
enum class SnapshotDb { good, index_page_damaged, table_page_damaged, header_damaged, missing };

// "complete.json" as a directory, so reading it fails.
inline constexpr const char* kCompleteIsDirectory = "<dir>";

// What is on disk before a rollback.
struct Setup {
  const char* complete = R"({"db":true,"config":true})";  // nullptr: none
  SnapshotDb db = SnapshotDb::good;
  bool install = true;
  bool previous = true;
  bool candidate = false;
};

// The live data afterwards: untouched, or as the snapshot's flags say.
enum class Data { untouched, db_and_config, db_only, config_only, neither };

class World {
 public:
  World();

  void prepare(const Setup& setup = {});

  std::string live(const std::string& name) const { return layout_.data + "/" + name; }
  std::string snapshot(const std::string& name) const { return record_.snapshot + "/" + name; }
  std::string marker() const { return layout_.updates + "/recovery-registered"; }
  std::string agent() const;

  // The four live files, absent ones included.
  std::map<std::string, std::string> live_files() const;
  std::map<std::string, std::string> expected_live(
      Data data, const std::map<std::string, std::string>& before) const;

  // Which bundle sits at install, candidate and previous, by the mark in its runtime.
  std::vector<std::string> bundles() const;

  // The phase of every record in the journal, oldest first.
  std::vector<nkupdate::transaction::Phase> journal_phases() const;

  nkupdate::transaction::Transaction loaded() const;
  std::vector<std::string> failed_builds() const;

  const TempDir& dir() const { return dir_; }
  const nkupdate::store::Layout& layout() const { return layout_; }
  nkupdate::transaction::Transaction& record() { return record_; }

 private:
  void write_complete(const char* complete) const;
  void prepare_snapshot_db(SnapshotDb kind) const;

  TempDir dir_;
  ScopedEnv home_;
  nkupdate::store::Layout layout_;
  nkupdate::transaction::Transaction record_;
};

}  // namespace nktest
