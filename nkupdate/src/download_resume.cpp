#include "download_resume.h"

namespace nkupdate::download {

bool resume_range_matches(const std::optional<std::string>& value, std::uint64_t held,
                          std::uint64_t size) {
  const std::string expected =
      "bytes " + std::to_string(held) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  return value == expected;
}

}  // namespace nkupdate::download
