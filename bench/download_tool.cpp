// Drives fetch_package and verify_package from the command line for bench/run-download.sh.
//   nk_download_tool fetch <url> <file> <size> <sha256> <ca.pem>
//   nk_download_tool verify <file> <size> <sha256>
//   nk_download_tool idle                      (an agent set up, no request: the idle size)

#include <cstdio>
#include <cstring>
#include <string>

#include "nkupdate/download.h"

namespace {

nkupdate::manifest::Release release_of(const char* url, const char* size, const char* sha256) {
  // Both calls validate the whole release first, so every member must hold a valid value.
  nkupdate::manifest::Release release;
  release.id = "bench-1";
  release.version = "1.0.0";
  release.platform = "macos";
  release.arch = "aarch64";
  release.min_os = "14.0";
  release.min_launcher = 1;
  release.url = url;
  release.size = std::stoull(size);
  release.unpacked_size = release.size;
  release.sha256 = sha256;
  return release;
}

int report(const nkupdate::Result<void>& result) {
  if (result) return 0;
  std::fprintf(stderr, "%s\n", result.error().full_text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "fetch") == 0) {
    nkupdate::download::AgentOptions options;
    options.extra_ca_file = argv[6];
    return report(
        nkupdate::download::fetch_package(release_of(argv[2], argv[4], argv[5]), argv[3], options));
  }
  if (argc == 5 && std::strcmp(argv[1], "verify") == 0)
    return report(nkupdate::manifest::verify_package(
        argv[2], release_of("https://127.0.0.1/release.zip", argv[3], argv[4])));
  if (argc == 2 && std::strcmp(argv[1], "idle") == 0) {
    auto agent = nkupdate::download::agent();
    return 0;
  }
  std::fprintf(stderr, "usage: nk_download_tool fetch|verify|idle ...\n");
  return 2;
}
