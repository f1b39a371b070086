#include "kit/rollback_world.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "kit/file_facts.h"
#include "kit/sqlite_files.h"
#include "kit/transactions.h"
#include "nkupdate/platform.h"

namespace nktest {
namespace {

using nkupdate::transaction::Phase;
using nkupdate::transaction::Transaction;

void make_bundle(const std::string& path, const std::string& mark) {
  std::filesystem::create_directories(path + "/Contents/MacOS");
  write_file(path + "/Contents/MacOS/norvak-desk-runtime", mark, 0755);
}

}  // namespace

std::string content_or_absent(const std::string& path) {
  return content_of(path).value_or(kAbsent);
}

std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    tree[relative] = entry.is_directory() ? "<dir>" : read_file(entry.path());
  }
  return tree;
}

World::World()
    : home_("HOME", dir_.join("home")),
      layout_(*nkupdate::store::Layout::create(
          dir_.join("home/Library/Application Support/voz.ovizizoved.are"))),
      record_(valid_transaction(layout_, dir_.join("Applications/NorvakAI助手.app"))) {}

void World::prepare(const Setup& setup) {
  std::filesystem::create_directories(layout_.data);
  std::filesystem::create_directories(record_.snapshot);
  write_sqlite_database(live("nkdesk.db"), 20);
  write_file(live("nkdesk.db-wal"), "frames of the new version");
  write_file(live("nkdesk.db-shm"), "index of the new version");
  write_file(live("config.json"), R"({"theme":"new"})");
  prepare_snapshot_db(setup.db);
  write_file(snapshot("config.json"), R"({"theme":"old"})");
  write_complete(setup.complete);
  if (setup.install) make_bundle(record_.install, "new");
  if (setup.previous) make_bundle(record_.previous, "old");
  if (setup.candidate) make_bundle(record_.candidate, "stale");
  std::filesystem::create_directories(dir_.join("home/Library/LaunchAgents"));
  write_file(marker(), kAgent);
  write_file(agent(), kAgent);
  ASSERT_TRUE(layout_.save_preferences({false, kBuildsBefore}));
  ASSERT_TRUE(record_.save(layout_));
}

std::string World::agent() const {
  return dir_.join("home/Library/LaunchAgents/") + nkupdate::platform::recovery_label(layout_) +
         ".plist";
}

std::map<std::string, std::string> World::live_files() const {
  std::map<std::string, std::string> files;
  for (const char* name : {"nkdesk.db", "nkdesk.db-wal", "nkdesk.db-shm", "config.json"})
    files[name] = content_or_absent(live(name));
  return files;
}

std::map<std::string, std::string> World::expected_live(
    Data data, const std::map<std::string, std::string>& before) const {
  if (data == Data::untouched) return before;
  const bool db = data == Data::db_and_config || data == Data::db_only;
  const bool config = data == Data::db_and_config || data == Data::config_only;
  return {{"nkdesk.db", db ? read_file(snapshot("nkdesk.db")) : kAbsent},
          {"nkdesk.db-wal", kAbsent},
          {"nkdesk.db-shm", kAbsent},
          {"config.json", config ? read_file(snapshot("config.json")) : kAbsent}};
}

std::vector<std::string> World::bundles() const {
  std::vector<std::string> found;
  for (const auto* path : {&record_.install, &record_.candidate, &record_.previous}) {
    const std::string runtime = *path + "/Contents/MacOS/norvak-desk-runtime";
    found.push_back(exists(*path) ? content_or_absent(runtime) : kAbsent);
  }
  return found;
}

std::vector<Phase> World::journal_phases() const {
  std::vector<Phase> phases;
  std::string text = read_file(layout_.updates + "/journal.jsonl");
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    auto entry = nkupdate::transaction::parse_journal_entry(text.substr(start, end - start));
    auto record = nkupdate::transaction::parse_transaction(entry.value().payload);
    phases.push_back(record.value().phase);
  }
  return phases;
}

Transaction World::loaded() const {
  auto record = nkupdate::transaction::load(layout_);
  EXPECT_TRUE(record && *record) << (record ? "no record" : record.error().full_text());
  return record && *record ? **record : Transaction{};
}

std::vector<std::string> World::failed_builds() const {
  return layout_.preferences().value().failedBuilds;
}

void World::write_complete(const char* complete) const {
  if (complete == nullptr) return;
  if (complete == std::string_view(kCompleteIsDirectory))
    std::filesystem::create_directories(snapshot("complete.json"));
  else
    write_file(snapshot("complete.json"), complete);
}

void World::prepare_snapshot_db(SnapshotDb kind) const {
  if (kind == SnapshotDb::missing) return;
  const std::string db = snapshot("nkdesk.db");
  write_sqlite_database(db, 300);
  if (kind == SnapshotDb::index_page_damaged) damage_page(db, root_page(db, "notes_body"));
  if (kind == SnapshotDb::table_page_damaged) damage_page(db, root_page(db, "notes"));
  if (kind == SnapshotDb::header_damaged) damage_page(db, 1);
}

}  // namespace nktest
