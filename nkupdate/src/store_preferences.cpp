#include "nkbase/fs.h"
#include "nkbase/json.h"
#include "nkbase/paths.h"
#include "nkupdate/store.h"

namespace nkupdate::store {
namespace {

// Unknown keys skipped; either key may be missing; the array form may stop early.
const nkbase::json::Record<Preferences>& preferences_record() {
  static const nkbase::json::Record<Preferences> record(
      "Preferences",
      {nkbase::json::member("automatic", &Preferences::automatic, nkbase::json::Presence::optional),
       nkbase::json::member("failedBuilds", &Preferences::failedBuilds,
                            nkbase::json::Presence::optional)},
      nkbase::json::Unknown::skip, nkbase::json::Positional::trailing_defaults);
  return record;
}

}  // namespace

Result<Preferences> Layout::preferences() const {
  const std::string path = nkbase::paths::join(updates, "preferences.json");
  if (!nkbase::fs::exists(path)) return Preferences{};
  auto text = nkbase::fs::read_whole_file(path, kPreferencesLimit);
  if (!text) return fail(Error::wrap("读取 " + path, text.error()));
  return preferences_record().parse(*text);
}

Result<void> Layout::save_preferences(const Preferences& preferences) const {
  const std::string text = NK_TRY(nkbase::json::pretty(preferences_record().write(preferences)));
  return atomic_write(nkbase::paths::join(updates, "preferences.json"), text);
}

}  // namespace nkupdate::store
