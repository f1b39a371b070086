#include "staging.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "fs.h"

namespace installer {
namespace {

constexpr std::string_view kPrefix = ".nkdesk-install-";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Collisions among 62^6 names mean something else is wrong; stop drawing then.
constexpr int kMaxDraws = 1000;

std::string random_suffix(std::random_device& source) {
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string suffix(6, '\0');
  for (auto& c : suffix) c = kAlphabet[pick(source)];
  return suffix;
}

}  // namespace

nkupdate::Result<StagingDirectory> StagingDirectory::create(const std::string& parent) {
  std::random_device source;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    std::string path = parent + "/" + std::string(kPrefix) + random_suffix(source);
    if (::mkdir(path.c_str(), 0777) == 0) return StagingDirectory(std::move(path));
    if (errno != EEXIST) return nkupdate::fail(nkupdate::fs::last_error());
  }
  return nkupdate::fail(nkupdate::Error::from_errno(EEXIST));
}

StagingDirectory::~StagingDirectory() {
  if (!path_.empty()) (void)nkupdate::fs::remove_tree(path_);
}

}  // namespace installer
