// Files found on disk are input: every file that recovery reads before a reinstall (the record,
// the journal, the preferences, the snapshot's files, the recovery agent's marker and property
// list) replaced by a FIFO that no one writes, a link to an endless device, a file over its limit
// or a directory. Each row ends in a refusal (or the file ignored where it may be) without
// waiting and without reading without end, and the record in the state the refusal calls for.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "kit/child_process.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/rollback_world.h"
#include "nkupdate/platform.h"
#include "nkupdate/store.h"
#include "nkupdate/transaction.h"

namespace local_state_hostile_test {
namespace {

using nkupdate::transaction::Phase;

// A hang fails the row instead of the suite; nothing here comes near it when it works.
constexpr unsigned kWatchdogSeconds = 30;

enum class File {
  record,
  journal,
  preferences,
  complete,
  snapshot_db,
  snapshot_config,
  marker,
  agent
};
enum class Hostile { fifo, endless_device, over_limit, directory };

constexpr std::size_t kJournalLineLimit = 262144;
constexpr std::size_t kRecordLimit = 1 << 20;

const std::string kBothDamaged = "更新事务与恢复日志都损坏，请使用官方安装包修复";
const std::string kNotRegular = "{path}: not a regular file";
// The reader's refusal under "读取 <path>" names the path once.
const std::string kReadNotRegular = "读取 {path}: not a regular file";
const std::string kReadDirectory = "读取 {path}: " + std::string(std::strerror(EISDIR));

struct Row {
  std::string what;
  File file;
  Hostile hostile;
  // The whole error text, "{path}" standing for the file's path; empty when recovery succeeds.
  std::string error;
  // The phase on disk afterwards; nullopt when loading still fails with `error`.
  std::optional<Phase> phase;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

std::string path_of(nktest::World& world, File file) {
  const std::string& updates = world.layout().updates;
  switch (file) {
    case File::record:
      return updates + "/transaction.json";
    case File::journal:
      return updates + "/journal.jsonl";
    case File::preferences:
      return updates + "/preferences.json";
    case File::complete:
      return world.snapshot("complete.json");
    case File::snapshot_db:
      return world.snapshot("nkdesk.db");
    case File::snapshot_config:
      return world.snapshot("config.json");
    case File::marker:
      return world.marker();
    case File::agent:
      return world.agent();
  }
  return {};
}

// One byte more than the file may hold (for the journal, one line without its end).
std::string over_limit(File file) {
  switch (file) {
    case File::record:
      return std::string(kRecordLimit + 1, ' ');
    case File::journal:
      return std::string(kJournalLineLimit + 1, 'x');
    case File::preferences:
      return std::string(nkupdate::store::kPreferencesLimit + 1, ' ');
    case File::complete:
      return std::string(nkupdate::transaction::kSnapshotRecordLimit + 1, ' ');
    case File::marker:
    case File::agent:
      return std::string(nkupdate::platform::kAgentLimit + 1, 'p');
    default:
      return {};
  }
}

void make_hostile(const std::string& path, File file, Hostile hostile) {
  std::filesystem::remove(path);
  switch (hostile) {
    case Hostile::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Hostile::endless_device:
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
      break;
    case Hostile::over_limit:
      nktest::write_file(path, over_limit(file));
      break;
    case Hostile::directory:
      std::filesystem::create_directory(path);
      break;
  }
}

std::string with_path(std::string text, const std::string& path) {
  for (std::size_t at; (at = text.find("{path}")) != std::string::npos;) text.replace(at, 6, path);
  return text;
}

// What recovery does before a reinstall: load the record, roll it back.
std::string recover(const nkupdate::store::Layout& layout) {
  auto record = nkupdate::transaction::load(layout);
  if (!record) return record.error().full_text();
  if (!*record) return "no record";
  auto done = nkupdate::transaction::rollback(layout, **record, "重新安装前已恢复上次中断的更新");
  return done ? "" : done.error().full_text();
}

class HostileLocalFile : public ::testing::TestWithParam<Row> {};

TEST_P(HostileLocalFile, IsRefusedWithoutWaitingAndTheRecordSaysSo) {
  const Row& row = GetParam();
  nktest::World world;
  world.prepare();
  const std::string path = path_of(world, row.file);
  make_hostile(path, row.file, row.hostile);
  // Without the journal the record alone decides.
  if (row.file == File::record) std::filesystem::remove(world.layout().updates + "/journal.jsonl");
  const std::string outcome_file = world.dir().join("outcome");

  const int status = nktest::run_in_child([&] {
    ::alarm(kWatchdogSeconds);
    std::ofstream(outcome_file) << recover(world.layout());
    return 0;
  });

  ASSERT_NE(status, 128 + SIGALRM) << "recovery waited on the file";
  ASSERT_EQ(status, 0);
  const std::string error = with_path(row.error, path);
  EXPECT_EQ(nktest::read_file(outcome_file), error);
  auto loaded = nkupdate::transaction::load(world.layout());
  if (row.phase) {
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "no record" : loaded.error().full_text());
    EXPECT_EQ((*loaded)->phase, *row.phase);
  } else {
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().full_text(), error);
  }
}

constexpr auto kRequired = Phase::recovery_required;
constexpr auto kRolledBack = Phase::rolled_back;

INSTANTIATE_TEST_SUITE_P(
    Recovery, HostileLocalFile,
    ::testing::Values(
        // The record counts as unreadable; without a journal nothing is left to go by.
        Row{"record fifo", File::record, Hostile::fifo, kBothDamaged, std::nullopt},
        Row{"record endless", File::record, Hostile::endless_device, kBothDamaged, std::nullopt},
        Row{"record over limit", File::record, Hostile::over_limit, kBothDamaged, std::nullopt},
        Row{"record directory", File::record, Hostile::directory, kBothDamaged, std::nullopt},
        // The journal must be readable; a line over its limit ends the scan.
        Row{"journal fifo", File::journal, Hostile::fifo, kNotRegular, std::nullopt},
        Row{"journal endless", File::journal, Hostile::endless_device, kNotRegular, std::nullopt},
        Row{"journal over limit", File::journal, Hostile::over_limit, "", kRolledBack},
        Row{"journal directory", File::journal, Hostile::directory, std::strerror(EISDIR),
            std::nullopt},
        Row{"preferences fifo", File::preferences, Hostile::fifo, kReadNotRegular, kRequired},
        Row{"preferences endless", File::preferences, Hostile::endless_device, kReadNotRegular,
            kRequired},
        Row{"preferences over limit", File::preferences, Hostile::over_limit,
            "读取 {path}: larger than 1048576 bytes", kRequired},
        Row{"preferences directory", File::preferences, Hostile::directory, kReadDirectory,
            kRequired},
        Row{"complete fifo", File::complete, Hostile::fifo, kReadNotRegular, kRequired},
        Row{"complete endless", File::complete, Hostile::endless_device, kReadNotRegular,
            kRequired},
        Row{"complete over limit", File::complete, Hostile::over_limit,
            "读取 {path}: larger than 65536 bytes", kRequired},
        Row{"complete directory", File::complete, Hostile::directory, kReadDirectory, kRequired},
        // Copy sources have no limit of their own (a database may be large).
        Row{"snapshot db fifo", File::snapshot_db, Hostile::fifo, kNotRegular, kRequired},
        Row{"snapshot db endless", File::snapshot_db, Hostile::endless_device, kNotRegular,
            kRequired},
        Row{"snapshot db directory", File::snapshot_db, Hostile::directory, "disk I/O error",
            kRequired},
        Row{"snapshot config fifo", File::snapshot_config, Hostile::fifo, kNotRegular, kRequired},
        Row{"snapshot config endless", File::snapshot_config, Hostile::endless_device, kNotRegular,
            kRequired},
        Row{"snapshot config directory", File::snapshot_config, Hostile::directory,
            std::strerror(EISDIR), kRequired},
        // An unreadable marker or property list leaves the agent alone; rollback succeeds.
        Row{"marker fifo", File::marker, Hostile::fifo, "", kRolledBack},
        Row{"marker endless", File::marker, Hostile::endless_device, "", kRolledBack},
        Row{"marker over limit", File::marker, Hostile::over_limit, "", kRolledBack},
        Row{"marker directory", File::marker, Hostile::directory, "", kRolledBack},
        Row{"agent fifo", File::agent, Hostile::fifo, "", kRolledBack},
        Row{"agent endless", File::agent, Hostile::endless_device, "", kRolledBack},
        Row{"agent over limit", File::agent, Hostile::over_limit, "", kRolledBack},
        Row{"agent directory", File::agent, Hostile::directory, "", kRolledBack}),
    nktest::RowName());

}  // namespace
}  // namespace local_state_hostile_test
