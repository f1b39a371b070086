#include <fcntl.h>

#include "nkbase/digest.h"
#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkupdate/transaction.h"
#include "transaction_journal.h"

namespace nkupdate::transaction {
namespace {

// Far above any record the updater writes (a journal line holds at most 256 KiB); a larger
// "transaction.json" counts as unreadable instead of being read into memory.
constexpr std::size_t kPrimaryLimit = 1 << 20;

// "transaction.json" parsed, or nullopt on any failure to read or parse it.
std::optional<Transaction> read_primary(const std::string& path) {
  auto text = nkbase::fs::read_whole_file(path, kPrimaryLimit);
  if (!text) return std::nullopt;
  auto record = parse_transaction(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The record of the journal's last line whose entry, digest and record are all valid.
Result<std::optional<Transaction>> read_journal(const std::string& path) {
  auto file = NK_TRY(nkbase::fs::open_regular(path, O_RDONLY));
  journal::LineReader lines(file.get());
  std::optional<Transaction> latest;
  while (auto line = NK_TRY(lines.next())) {
    auto entry = parse_journal_entry(*line);
    if (!entry || nkbase::digest::sha256_hex(entry->payload) != entry->sha256) continue;
    if (auto record = parse_transaction(entry->payload)) latest = std::move(*record);
  }
  return latest;
}

bool is_final(Phase phase) {
  return phase == Phase::cancelled || phase == Phase::committed || phase == Phase::rolled_back;
}

// The last component is a plain name whose extension (after a dot that does not start the
// name) is exactly "app".
bool is_app_name(std::string_view name) {
  if (name == "..") return false;
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "app";
}

// The checks on the chosen record, in their fixed order.
Result<void> check(const Transaction& t, const store::Layout& layout) {
  if (t.format != 1) return fail("更新事务格式无效");
  if (t.nonce.size() != 64) return fail("更新事务格式无效");
  // 64 hexadecimal digits always decode to the 32 bytes required; the decoder's message
  // names a bad digit.
  NK_TRY(manifest::decode_sha256(t.nonce));
  NK_TRY(t.release.validate());
  if (t.id.size() != 64 || t.id != t.nonce) return fail("更新快照路径无效");
  const std::string snapshot =
      nkbase::paths::join(nkbase::paths::join(layout.updates, "snapshots"), t.id);
  if (!nkbase::paths::same(t.snapshot, snapshot)) return fail("更新快照路径无效");
  if (!t.install.starts_with('/')) return fail("安装路径无效");
  const auto install = nkbase::paths::components(t.install);
  if (install.size() < 4) return fail("安装路径无效");
  if (nkbase::paths::is_same_or_ancestor(t.install, layout.data)) return fail("安装路径无效");
  if (!is_app_name(install.back())) return fail("不是 app 安装路径");
  const std::string previous = NK_TRY(sibling_bundle_path(t.install, "previous", t.id));
  if (!nkbase::paths::same(t.previous, previous)) return fail("更新路径不匹配");
  const std::string candidate = NK_TRY(sibling_bundle_path(t.install, "candidate", t.id));
  if (!nkbase::paths::same(t.candidate, candidate)) return fail("更新路径不匹配");
  return {};
}

}  // namespace

Result<std::string> sibling_bundle_path(std::string_view install, std::string_view kind,
                                        std::string_view id) {
  auto parent = nkbase::paths::parent(install);
  if (!parent) return fail("安装路径没有父目录");
  return nkbase::paths::join(*parent,
                             ".ZereduZeri-" + std::string(kind) + "-" + std::string(id) + ".app");
}

Result<std::optional<Transaction>> load(const store::Layout& layout) {
  const std::string primary_path = nkbase::paths::join(layout.updates, "transaction.json");
  const std::string journal_path = nkbase::paths::join(layout.updates, "journal.jsonl");

  const bool primary_exists = nkbase::fs::exists(primary_path);
  std::optional<Transaction> primary;
  if (primary_exists) primary = read_primary(primary_path);

  std::optional<Transaction> logged;
  if (nkbase::fs::exists(journal_path)) logged = NK_TRY(read_journal(journal_path));

  std::optional<Transaction> chosen;
  if (primary && logged) {
    const bool primary_wins = primary->id == logged->id && is_final(primary->phase);
    chosen = std::move(primary_wins ? primary : logged);
  } else if (primary || logged) {
    chosen = std::move(primary ? primary : logged);
  } else if (primary_exists) {
    return fail("更新事务与恢复日志都损坏，请使用官方安装包修复");
  } else {
    return std::nullopt;
  }
  NK_TRY(check(*chosen, layout));
  return chosen;
}

}  // namespace nkupdate::transaction
