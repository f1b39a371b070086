// The unpack in a process of its own, for tests of its memory: a fresh process holds no freed
// memory that the unpack could reuse unseen.
//   nk_unpack_child <package> <destination> <unpacked size> <workers>
// Prints "<growth of the peak resident size, KiB> <OK or the error>".

#include <cstdio>
#include <cstdlib>

#include "kit/peak_memory.h"
#include "nkupdate/archive.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  nkupdate::manifest::Release release;
  release.unpacked_size = std::strtoull(argv[3], nullptr, 10);
  const auto workers = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
  const long before = nktest::peak_memory_kib();
  auto unpacked = nkupdate::archive::unpack(argv[1], argv[2], release, {}, {workers});
  std::printf("%ld %s\n", nktest::peak_memory_kib() - before,
              unpacked ? "OK" : unpacked.error().full_text().c_str());
  return 0;
}
