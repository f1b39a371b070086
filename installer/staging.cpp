#include "installer/staging.h"

#include <sys/stat.h>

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
    std::string path = parent + "/" + std::string(kPrefix) + nkupdate::text::random_alphanumeric(6);
    if (::mkdir(path.c_str(), 0777) == 0) return StagingDirectory(std::move(path));
    if (errno != EEXIST) return nkupdate::fail(nkupdate::fs::last_error());
  }
  return nkupdate::fail(nkupdate::Error::from_errno(EEXIST));
}

StagingDirectory::~StagingDirectory() {
  if (path_.empty()) return;
  // Also runs while an exception unwinds the plan; a failed removal is ignored either way.
  try {
    (void)nkupdate::fs::remove_tree(path_);
  } catch (...) {
  }
}

}  // namespace installer
