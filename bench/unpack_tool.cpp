// Drives the unpack and marker-check benchmarks of run-unpack.sh:
//   nk_unpack_tool make-bundle <dir> <files> <total bytes>   bundle of executable-like files
//   nk_unpack_tool package <bundle> <zip>                    prints "<size> <unpacked> <sha256>"
//   nk_unpack_tool unpack <zip> <dest> <unpacked size> [workers]   (0 or none: one per core)
//   nk_unpack_tool idle                                      (nothing: the idle size)
//   nk_unpack_tool make-executables <bundle> <bytes each> <version>
//   nk_unpack_tool verify <bundle> <version>
//   nk_unpack_tool make-hostile <kind> <zip>   a package that tries the unpack's bounds; prints
//       the unpacked size its release states. Kinds:
//         late-failure  a 4 MiB entry with a wrong CRC-32, then three valid entries of 256 MiB
//         liars         four entries that declare 1 byte and inflate to 96 MiB, for a 64 MiB
//         release comments      600 entries of 1 byte, each with a 60,000-byte comment (a 36 MB
//         directory)
//   nk_unpack_tool try <zip> <dest> <unpacked size> [workers]
//       unpacks and prints "<seconds> <bytes written> <outcome>": the bytes this process handed to
//       write(2) (Linux: /proc/self/io; "-" elsewhere) and "OK" or the error

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/raw_zip.h"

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

// `size` bytes of `byte`, deflated, and their CRC-32, without holding them.
struct Deflated {
  std::string data;
  std::uint32_t crc = 0;
};

Deflated deflate_repeated(char byte, std::uint64_t size) {
  z_stream stream{};
  deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  const std::string block(1 << 20, byte);
  Deflated out;
  std::string chunk(1 << 16, '\0');
  for (std::uint64_t left = size;;) {
    const auto n = static_cast<uInt>(std::min<std::uint64_t>(block.size(), left));
    left -= n;
    out.crc =
        static_cast<std::uint32_t>(crc32(out.crc, reinterpret_cast<const Bytef*>(block.data()), n));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    stream.avail_in = n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
      stream.avail_out = static_cast<uInt>(chunk.size());
      deflate(&stream, flush);
      out.data.append(chunk.data(), chunk.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&stream);
  return out;
}

nktest::RawEntry deflated_entry(std::string name, const Deflated& content, std::uint64_t declared) {
  nktest::RawEntry entry = nktest::raw_file(std::move(name), "");
  entry.method = 8;
  entry.stored_data = content.data;
  entry.crc = content.crc;
  entry.declared_size = declared;
  return entry;
}

int make_hostile(const std::string& kind, const std::string& zip) {
  constexpr std::uint64_t kMiB = 1 << 20;
  std::vector<nktest::RawEntry> entries;
  std::uint64_t unpacked = 0;
  if (kind == "late-failure") {
    const Deflated first = deflate_repeated('a', 4 * kMiB);
    entries.push_back(deflated_entry("payload/a", first, 4 * kMiB));
    entries.back().crc = first.crc ^ 1;
    const Deflated large = deflate_repeated('b', 256 * kMiB);
    for (const char* name : {"payload/b", "payload/c", "payload/d"})
      entries.push_back(deflated_entry(name, large, 256 * kMiB));
    unpacked = 4 * kMiB + 3 * 256 * kMiB;
  } else if (kind == "liars") {
    const Deflated beyond = deflate_repeated('\0', 96 * kMiB);
    for (const char* name : {"payload/a", "payload/b", "payload/c", "payload/d"})
      entries.push_back(deflated_entry(name, beyond, 1));
    unpacked = 64 * kMiB;
  } else if (kind == "comments") {
    for (int i = 0; i < 600; ++i) {
      entries.push_back(nktest::raw_file("payload/f" + std::to_string(i), "x"));
      entries.back().comment = std::string(60000, 'c');
    }
    unpacked = 600;
  } else {
    return usage();
  }
  nktest::write_raw_zip(zip, entries);
  std::printf("%llu\n", static_cast<unsigned long long>(unpacked));
  return 0;
}

// The bytes this process has handed to write(2), where the system tells.
std::string bytes_written() {
  std::ifstream io("/proc/self/io");
  for (std::string key, value; io >> key >> value;)
    if (key == "wchar:") return value;
  return "-";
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
  if (command == "try" && (argc == 5 || argc == 6)) {
    nkupdate::manifest::Release release;
    release.unpacked_size = std::strtoull(argv[4], nullptr, 10);
    nkupdate::archive::UnpackOptions options;
    if (argc == 6) options.workers = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
    const auto start = std::chrono::steady_clock::now();
    auto unpacked = nkupdate::archive::unpack(argv[2], argv[3], release, {}, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f %s %s\n", took.count(), bytes_written().c_str(),
                unpacked ? "OK" : unpacked.error().full_text().c_str());
    return 0;
  }
  if (command == "make-hostile" && argc == 4) return make_hostile(argv[2], argv[3]);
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
