// Drives the unpack and marker-check benchmarks of run-unpack.sh:
//   nk_unpack_tool make-bundle <dir> <files> <total bytes>   bundle of executable-like files
//   nk_unpack_tool package <bundle> <zip>                    prints "<size> <unpacked> <sha256>"
//   nk_unpack_tool unpack <zip> <dest> <unpacked size> [workers]   (0 or none: one per core)
//   nk_unpack_tool idle                                      (nothing: the idle size)
//   nk_unpack_tool make-executables <bundle> <bytes each> <version>
//   nk_unpack_tool verify <bundle> <version>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nkrelease/package.h"
#include "nkupdate/archive.h"
#include "nkupdate/policy.h"
#include "release_contract/identity.h"

namespace {

// Half random, half repetitive: deflates to roughly what machine code does.
void fill(std::vector<char>& block, std::uint64_t& state) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    if ((i / 512) % 2 == 0) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      block[i] = static_cast<char>(state);
    } else {
      block[i] = static_cast<char>("\x48\x89\xe5\x90\xc3"[i % 5]);
    }
  }
}

bool write_blob(const std::string& path, std::uint64_t size, std::uint64_t seed,
                const std::string& tail = "") {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 16);
  std::uint64_t state = seed * 2654435761u + 1;
  for (std::uint64_t done = 0; done < size;) {
    fill(block, state);
    auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done));
    out.write(block.data(), n);
    done += static_cast<std::uint64_t>(n);
  }
  out << tail;
  return static_cast<bool>(out);
}

int usage() {
  std::fprintf(stderr, "usage: see the comment at the top of unpack_tool.cpp\n");
  return 2;
}

int report(const nkupdate::Error& error) {
  std::fprintf(stderr, "nk_unpack_tool: %s\n", error.full_text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "make-bundle" && argc == 5) {
    const std::string dir = argv[2];
    const std::uint64_t files = std::strtoull(argv[3], nullptr, 10);
    const std::uint64_t total = std::strtoull(argv[4], nullptr, 10);
    for (std::uint64_t i = 0; i < files; ++i) {
      const std::string sub = dir + "/Contents/Resources/d" + std::to_string(i % 50);
      std::filesystem::create_directories(sub);
      if (!write_blob(sub + "/f" + std::to_string(i), total / files, i)) return 1;
    }
    return 0;
  }
  if (command == "package" && argc == 4) {
    auto info = nkrelease::build_package(argv[2], argv[3]);
    if (!info) return report(info.error());
    std::printf("%llu %llu %s\n", static_cast<unsigned long long>(info->size),
                static_cast<unsigned long long>(info->unpacked_size), info->sha256.c_str());
    return 0;
  }
  if (command == "unpack" && (argc == 5 || argc == 6)) {
    nkupdate::manifest::Release release;
    release.unpacked_size = std::strtoull(argv[4], nullptr, 10);
    nkupdate::archive::UnpackOptions options;
    if (argc == 6) options.workers = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
    auto unpacked = nkupdate::archive::unpack(argv[2], argv[3], release, {}, options);
    return unpacked ? 0 : report(unpacked.error());
  }
  if (command == "idle" && argc == 2) return 0;
  if (command == "make-executables" && argc == 5) {
    const std::string dir = std::string(argv[2]) + "/Contents/MacOS";
    std::filesystem::create_directories(dir);
    const std::string marker = release_contract::policy_marker(argv[4]);
    std::uint64_t seed = 7;
    for (const char* name : release_contract::kExecutables)
      if (!write_blob(dir + "/" + name, std::strtoull(argv[3], nullptr, 10), seed++, marker))
        return 1;
    return 0;
  }
  if (command == "verify" && argc == 4) {
    auto verified = nkupdate::policy::verify_payload(argv[2], argv[3]);
    return verified ? 0 : report(verified.error());
  }
  return usage();
}
