#include "kit/tree_snapshot.h"

#include <filesystem>
#include <stdexcept>

#include "nkbase/digest.h"

namespace nktest {
namespace {

namespace stdfs = std::filesystem;

std::string facts(const stdfs::path& path) {
  const auto status = stdfs::symlink_status(path);
  switch (status.type()) {
    case stdfs::file_type::directory:
      return "dir";
    case stdfs::file_type::symlink:
      return "link " + stdfs::read_symlink(path).string();
    case stdfs::file_type::regular: {
      auto digest = nkbase::digest::sha256_file_hex(path.string());
      if (!digest) throw std::runtime_error("snapshot: " + digest.error().full_text());
      return "file " + std::to_string(stdfs::file_size(path)) + " " + *digest;
    }
    default:
      return "other";
  }
}

}  // namespace

std::map<std::string, std::string> tree_snapshot(const std::string& dir) {
  if (!stdfs::exists(stdfs::symlink_status(dir))) return {{".", "absent"}};
  std::map<std::string, std::string> entries{{".", facts(dir)}};
  if (entries["."] != "dir") return entries;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir))
    entries[entry.path().lexically_relative(dir).generic_string()] = facts(entry.path());
  return entries;
}

}  // namespace nktest
