#include "nkbase/fs.h"
#include "nkbase/json.h"
#include "nkbase/paths.h"
#include "nkupdate/store.h"

namespace nkupdate::store {
namespace {

// Unknown keys skipped; either key may be missing; the array form may stop early.
const json::Record<Preferences>& preferences_record() {
  static const json::Record<Preferences> record(
      "Preferences",
      {json::member("automatic", &Preferences::automatic, json::Presence::optional),
       json::member("failedBuilds", &Preferences::failedBuilds, json::Presence::optional)},
      json::Unknown::skip, json::Positional::trailing_defaults);
  return record;
}

}  // namespace

Result<Preferences> Layout::preferences() const {
  const std::string path = paths::join(updates, "preferences.json");
  if (!fs::exists(path)) return Preferences{};
  auto text = fs::read_whole_file(path);
  if (!text) return fail(Error::wrap("读取 " + path, text.error()));
  return preferences_record().parse(*text);
}

Result<void> Layout::save_preferences(const Preferences& preferences) const {
  const std::string text = NK_TRY(json::pretty(preferences_record().write(preferences)));
  return atomic_write(paths::join(updates, "preferences.json"), text);
}

}  // namespace nkupdate::store
