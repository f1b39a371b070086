#include "installer/staging.h"

#include <cerrno>

#include "nkbase/fs.h"
#include "nkbase/text.h"

namespace installer {
namespace {

constexpr std::string_view kPrefix = ".nkdesk-install-";
// Collisions among 62^6 names mean something else is wrong; stop drawing then.
constexpr int kMaxDraws = 1000;

}  // namespace

nkupdate::Result<StagingDirectory> StagingDirectory::create(const std::string& parent) {
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    std::string path = parent + "/" + std::string(kPrefix) + nkbase::text::random_alphanumeric(6);
    auto made = nkbase::fs::make_directory(path, 0777);
    if (made) return StagingDirectory(std::move(path));
    if (!nkbase::fs::is_errno(made.error(), EEXIST)) return nkupdate::fail(made.error());
  }
  return nkupdate::fail(nkupdate::Error::from_errno(EEXIST));
}

StagingDirectory::~StagingDirectory() {
  if (path_.empty()) return;
  // Also runs while an exception unwinds the plan; a failed removal is ignored either way. The
  // first pass carries on past a failure; what a passing fault (a busy file, a full journal)
  // kept back, the second pass takes.
  try {
    if (!nkbase::fs::remove_tree(path_)) (void)nkbase::fs::remove_tree(path_);
  } catch (...) {
  }
}

}  // namespace installer
