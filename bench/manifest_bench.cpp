// verify + select on signed manifests of a fixed release shape; the largest fills the 256 KiB
// cap with 600 releases, the smaller ones show how the time grows with the release count.

#include <benchmark/benchmark.h>

#include "nkrelease/sign.h"
#include "nkupdate/manifest.h"

namespace {

constexpr std::size_t kFullCount = 600;

nkupdate::manifest::Release bench_release(std::size_t i, std::size_t notes_length) {
  static const char* platforms[] = {"macos", "windows"};
  static const char* arches[] = {"x86_64", "aarch64"};
  nkupdate::manifest::Release r;
  r.id = "build-" + std::to_string(i);
  r.version = std::to_string(1 + i % 7) + "." + std::to_string(i % 13) + "." + std::to_string(i) +
              (i % 5 == 0 ? "-rc." + std::to_string(i % 3) : "");
  r.platform = platforms[i % 2];
  r.arch = arches[(i / 2) % 2];
  r.min_os = "13." + std::to_string(i % 9);
  r.min_launcher = 1;
  r.size = 100'000'000 + i;
  r.unpacked_size = 300'000'000 + i;
  r.sha256 = std::string(64, "0123456789abcdef"[i % 16]);
  r.url = "https://updates.example.com/releases/" + r.id + ".zip";
  r.notes = std::string(notes_length, 'n');
  return r;
}

std::string document(std::size_t count, std::size_t notes_length, const nkrelease::KeyPair& keys) {
  nkupdate::manifest::Manifest m;
  m.format = 1;
  m.expires_at = 4102444800;
  for (std::size_t i = 0; i < count; ++i) m.releases.push_back(bench_release(i, notes_length));
  return *nkrelease::sign_manifest(m, keys);
}

// Notes length that brings 600 releases as close to the cap as the shape allows.
std::size_t notes_for_full_cap(const nkrelease::KeyPair& keys) {
  std::size_t length = 0;
  while (document(kFullCount, length + 1, keys).size() <= nkupdate::manifest::kMaxDocumentSize)
    length += 1;
  return length;
}

void BM_VerifyAndSelect(benchmark::State& state) {
  static const nkrelease::KeyPair keys = nkrelease::generate_key_pair();
  static const std::size_t notes = notes_for_full_cap(keys);
  const std::string doc = document(static_cast<std::size_t>(state.range(0)), notes, keys);
  const auto key = *nkupdate::manifest::public_key(nkrelease::public_key_text(keys));
  for (auto _ : state) {
    auto manifest = nkupdate::manifest::verify(doc, key, 1'700'000'000);
    if (!manifest) state.SkipWithError(manifest.error().message().c_str());
    auto chosen = nkupdate::manifest::select(*manifest, "0.0.0", {}, "macos", "x86_64", "14.5");
    benchmark::DoNotOptimize(chosen);
  }
  state.counters["document_bytes"] = static_cast<double>(doc.size());
  state.counters["releases"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_VerifyAndSelect)->Arg(150)->Arg(300)->Arg(600)->Unit(benchmark::kMicrosecond);

}  // namespace
