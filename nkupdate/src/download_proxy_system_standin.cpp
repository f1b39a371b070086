// Off macOS the system's proxy settings come from a file in the same form as macOS's
// dictionary, so the whole route runs in tests; no file, no proxy.

#include <cstdlib>

#include "download_proxy_settings.h"
#include "nkbase/fs.h"

namespace nkupdate::download {
namespace {

// Far more than eleven keys and a long exception list need.
constexpr std::size_t kLargestFile = 65'536;

}  // namespace

Result<SystemProxySettings> system_proxy_settings(std::string_view, std::chrono::milliseconds) {
  const char* path = std::getenv("NKDESK_STANDIN_PROXY_SETTINGS");
  if (path == nullptr || *path == '\0') return SystemProxySettings{};
  auto read = [&]() -> Result<SystemProxySettings> {
    const std::string text = NK_TRY(nkbase::fs::read_whole_file(path, kLargestFile));
    return proxy_settings_from(NK_TRY(nkbase::json::parse(text)));
  };
  auto settings = read();
  if (!settings)
    return fail(Error::wrap("proxy settings stand-in " + std::string(path), settings.error()));
  // Only the system evaluates a PAC file; here it never answers.
  if (settings->auto_config_enabled || settings->auto_discovery_enabled)
    settings->auto_config = {.state = AutoConfigAnswer::State::unanswered,
                             .servers = {},
                             .reason = "evaluated on macOS only"};
  return settings;
}

}  // namespace nkupdate::download
