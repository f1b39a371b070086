#include <fcntl.h>

#include <algorithm>
#include <cctype>

#include "nkbase/digest.h"
#include "nkbase/fs.h"
#include "nkupdate/manifest.h"

namespace nkupdate::manifest {

Result<void> verify_package(const std::string& path, const Release& release,
                            const progress::Callback& progress) {
  auto file = NK_TRY(nkbase::fs::Fd::open(path, O_RDONLY));
  if (NK_TRY(nkbase::fs::file_size(file.get())) != release.size) return fail("更新包长度不一致");
  progress::Meter meter(progress, progress::Phase::verify, release.size);
  auto digest = NK_TRY(
      nkbase::digest::sha256_file(file.get(), [&](std::uint64_t read) { meter.advance(read); }));
  std::string expected = release.sha256;
  std::ranges::transform(expected, expected.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (nkbase::digest::to_hex(digest) != expected) return fail("更新包校验失败，请重新下载");
  return {};
}

}  // namespace nkupdate::manifest
