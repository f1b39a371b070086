#include <algorithm>

#include "download_http_status.h"
#include "nkupdate/download.h"

namespace nkupdate::download {
namespace {

constexpr std::size_t kLargestManifest = 262'144;
// One byte past the largest manifest tells "too large" from "exactly the largest".
constexpr std::size_t kReadCap = kLargestManifest + 1;

class ManifestReader : public ResponseHandler {
 public:
  Result<void> on_head(const ResponseHead& head) override {
    if (head.status != 200) return fail("检查更新失败：HTTP " + http::status_text(head.status));
    return {};
  }

  Result<void> on_body(std::span<const std::byte> chunk) override {
    std::size_t take = std::min(chunk.size(), kReadCap - body_.size());
    body_.append(reinterpret_cast<const char*>(chunk.data()), take);
    if (body_.size() > kLargestManifest) return fail("更新清单过大");
    return {};
  }

  std::string take_body() { return std::move(body_); }

 private:
  std::string body_;
};

}  // namespace

Result<std::string> fetch_manifest(std::string_view url, const AgentOptions& options) {
  NK_TRY(manifest::validate_url(url));
  ManifestReader reader;
  NK_TRY(agent(options).get(std::string(url), {"cache-control: no-cache"}, reader));
  return reader.take_body();
}

}  // namespace nkupdate::download
