// load over journals of growing length, against the floor of merely reading the same file
// through the same 8 KiB buffer. bench/run-journal.sh runs each length in its own process to
// show that the peak memory does not grow with the journal.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "nkbase/digest.h"
#include "nkbase/fs.h"
#include "nkupdate/transaction.h"

namespace {

using nkupdate::store::Layout;
using nkupdate::transaction::Transaction;

Transaction entry(const Layout& layout, std::size_t i) {
  const std::string id = std::string(48, 'a') + std::string(16, '0' + static_cast<char>(i % 10));
  Transaction r;
  r.id = r.nonce = id;
  r.phase = static_cast<nkupdate::transaction::Phase>(i % 9);
  r.release.id = "build-" + std::to_string(i);
  r.release.version = "2.1." + std::to_string(i);
  r.release.platform = "macos";
  r.release.arch = "x86_64";
  r.release.min_os = "14.0";
  r.release.min_launcher = 1;
  r.release.size = 100'000'000;
  r.release.unpacked_size = 300'000'000;
  r.release.sha256 = std::string(64, 'f');
  r.release.url = "https://updates.example.com/releases/build-" + std::to_string(i) + ".zip";
  r.release.notes = std::string(120, 'n');
  r.install = "/Users/u/Applications/NorvakAI助手.app";
  r.previous = "/Users/u/Applications/.ZereduZeri-previous-" + id + ".app";
  r.candidate = "/Users/u/Applications/.ZereduZeri-candidate-" + id + ".app";
  r.snapshot = layout.updates + "/snapshots/" + id;
  r.error = "entry " + std::to_string(i);
  return r;
}

// Journals generated once per length, streamed to disk one line at a time, removed at exit.
class Journals {
 public:
  ~Journals() {
    for (auto& [n, layout] : layouts_) (void)nkbase::fs::remove_tree(root(layout));
  }

  const Layout& of(std::size_t entries) {
    if (auto it = layouts_.find(entries); it != layouts_.end()) return it->second;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/nk-journal-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    const Layout layout = *Layout::create(dir + "/u/data");
    std::FILE* out = std::fopen((layout.updates + "/journal.jsonl").c_str(), "wb");
    for (std::size_t i = 0; i < entries; ++i) {
      const std::string payload = *nkupdate::transaction::compact_text(entry(layout, i));
      const std::string line = *nkupdate::transaction::compact_text(
          nkupdate::transaction::JournalEntry{payload, nkbase::digest::sha256_hex(payload)});
      std::fputs(line.c_str(), out);
      std::fputc('\n', out);
    }
    std::fclose(out);
    return layouts_.emplace(entries, layout).first->second;
  }

 private:
  static std::string root(const Layout& layout) {
    return layout.data.substr(0, layout.data.size() - std::string("/u/data").size());
  }
  std::map<std::size_t, Layout> layouts_;
};

Journals& journals() {
  static Journals instance;
  return instance;
}

void report(benchmark::State& state, const Layout& layout) {
  auto file = nkbase::fs::Fd::open(layout.updates + "/journal.jsonl", 0);
  const auto bytes = file ? *nkbase::fs::file_size(file->get()) : 0;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["journal_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_TransactionLoad(benchmark::State& state) {
  const Layout& layout = journals().of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto loaded = nkupdate::transaction::load(layout);
    if (!loaded || !*loaded) state.SkipWithError("load found no record");
    benchmark::DoNotOptimize(loaded);
  }
  report(state, layout);
}

// The peer: reading the same journal through an 8 KiB buffer and counting line feeds.
void BM_JournalReadFloor(benchmark::State& state) {
  const Layout& layout = journals().of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto file = *nkbase::fs::Fd::open(layout.updates + "/journal.jsonl", 0);
    std::array<std::byte, 8192> buffer;
    std::size_t lines = 0;
    while (std::size_t n = *nkbase::fs::read_some(file.get(), buffer))
      for (std::size_t i = 0; i < n; ++i) lines += buffer[i] == std::byte{'\n'};
    benchmark::DoNotOptimize(lines);
  }
  report(state, layout);
}

BENCHMARK(BM_TransactionLoad)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalReadFloor)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
