// Replays corpora through a fuzz target once, without the fuzzing engine: every regular file in
// each directory given (or each file given) is one input. Exits non-zero when a path cannot be
// read; a target that finds a broken property aborts by itself.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nkbase/fs.h"

namespace {

std::vector<std::string> inputs_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {path};
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      std::string file = path + "/" + entry->d_name;
      if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(file);
    }
    ::closedir(dir);
  }
  std::ranges::sort(files);
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const auto files = inputs_at(argv[i]);
    if (files.empty()) {
      std::fprintf(stderr, "replay: no inputs at %s\n", argv[i]);
      return 2;
    }
    for (const auto& file : files) {
      auto bytes = nkbase::fs::read_whole_file(file);
      if (!bytes) {
        std::fprintf(stderr, "replay: cannot read %s: %s\n", file.c_str(),
                     bytes.error().full_text().c_str());
        return 2;
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return 0;
}
