#include "nkupdate/policy.h"

#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "nkbase/fs.h"
#include "nkbase/semver.h"
#include "nkbase/stop.h"
#include "nkupdate/product.h"

namespace nkupdate::policy {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;
constexpr const char* kChannel = "stable";

}  // namespace

std::string marker(const std::string& policy, const std::string& channel,
                   const std::string& version) {
  return "NKDESK_POLICY_V1:" + policy + ":" + channel + ":" + version + ":release:END";
}

Result<void> verify_payload(const std::string& bundle, const std::string& version) {
  if (!nkbase::semver::parse(version)) return fail("更新版本无效");
  const std::string dir = bundle + "/Contents/MacOS";
  for (const char* name : product::kExecutables)
    NK_TRY(verify_binary(dir + "/" + name, product::kPolicy, kChannel, version));
  return {};
}

Result<void> verify_binary(const std::string& file, const std::string& policy,
                           const std::string& channel, const std::string& version) {
  const std::string marker = policy::marker(policy, channel, version);
  auto in = NK_TRY(nkbase::fs::Fd::open(file, O_RDONLY));
  // The carry of fewer than marker-length bytes sits in front of each read, so a marker that
  // straddles two reads is still whole in the window.
  const std::size_t carry_max = marker.size() - 1;
  std::vector<std::byte> window(carry_max + kReadSize);
  std::size_t kept = 0;
  for (;;) {
    if (nkbase::stop::requested()) return fail(nkbase::stop::stopped());
    std::size_t n =
        NK_TRY(nkbase::fs::read_some(in.get(), std::span(window).subspan(kept, kReadSize)));
    if (n == 0) return fail("更新组件的发行策略、渠道或版本不匹配：" + file);
    std::size_t filled = kept + n;
    // glibc's and macOS's memmem beat a byte-by-byte scan several times over.
    if (::memmem(window.data(), filled, marker.data(), marker.size()) != nullptr) return {};
    kept = std::min(filled, carry_max);
    ::memmove(window.data(), window.data() + filled - kept, kept);
  }
}

}  // namespace nkupdate::policy
