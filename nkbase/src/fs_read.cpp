#include <fcntl.h>

#include <array>

#include "nkbase/fs.h"

namespace nkbase::fs {

Result<std::string> read_whole_file(const std::string& path, std::size_t limit) {
  auto file = NK_TRY(Fd::open(path, O_RDONLY));
  std::string text;
  std::array<std::byte, 8192> buffer;
  for (;;) {
    const std::size_t n = NK_TRY(read_some(file.get(), buffer));
    if (n == 0) return text;
    if (n > limit - text.size())
      return fail("file larger than " + std::to_string(limit) + " bytes");
    text.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
}

}  // namespace nkbase::fs
