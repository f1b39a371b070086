// Arbitrary bytes as a release package, unpacked into a temporary directory with a small
// unpacked size. Whatever happens, nothing may appear outside the destination; a success leaves
// only directories and regular files, exactly as many bytes as the release states; a failure
// leaves no destination.

#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "fuzz_support.h"
#include "nkupdate/archive.h"
#include "nkupdate/manifest.h"

namespace {

// The unpacked size of the seed package; every other input fails one rule or another.
constexpr std::uint64_t kUnpackedSize = 16384;

// Names in the directory `path`, without "." and "..".
std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) nkfuzz::broken("cannot list " + path);
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

// Sum of the regular files' sizes below `path`; anything but a directory or regular file breaks
// the rules.
std::uint64_t tree_bytes(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) nkfuzz::broken("cannot stat " + path);
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  NKFUZZ_CHECK(S_ISDIR(st.st_mode));
  std::uint64_t total = 0;
  for (const auto& name : names_in(path)) total += tree_bytes(path + "/" + name);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nkfuzz::Workspace workspace;
  const std::string package = workspace.join("release.zip");
  const std::string destination = workspace.join("bundle");
  nkfuzz::write_new_file(package, nkfuzz::as_text(data, size));

  nkupdate::manifest::Release release;
  release.unpacked_size = kUnpackedSize;
  const bool unpacked = nkupdate::archive::unpack(package, destination, release).has_value();

  for (const auto& name : names_in(workspace.path()))
    NKFUZZ_CHECK(name == "release.zip" || (unpacked && name == "bundle"));
  for (const auto& name : names_in(nkfuzz::scratch_root()))
    NKFUZZ_CHECK(workspace.path() == nkfuzz::scratch_root() + "/" + name);
  if (unpacked) NKFUZZ_CHECK(tree_bytes(destination) == kUnpackedSize);
  return 0;
}
