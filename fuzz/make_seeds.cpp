// Writes the seed corpora under <corpus-dir>/<target>/ from real release parts: a manifest signed
// with nkrelease, a package that nkrelease builds from a sealed bundle, a journal and record that
// the transaction code saves. Run by hand after a change of a format:
//   build/fuzz/nk_fuzz_seeds fuzz/corpus

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "kit/bundle_builder.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "kit/transactions.h"
#include "nkbase/fs.h"
#include "nkrelease/keys.h"
#include "nkrelease/package.h"
#include "nkrelease/seal.h"
#include "nkrelease/sign.h"
#include "nkupdate/manifest.h"
#include "nkupdate/store.h"
#include "nkupdate/transaction.h"

namespace mf = nkupdate::manifest;
namespace tx = nkupdate::transaction;

namespace {

// The unpack target's release states this unpacked size.
constexpr std::uint64_t kUnpackedSize = 16384;

template <class T>
T must(nkupdate::Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().full_text());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

class Corpus {
 public:
  explicit Corpus(std::string root) : root_(std::move(root)) {}
  void add(const std::string& target, const std::string& name, const std::string& bytes) const {
    must(nkbase::fs::create_directories(root_ + "/" + target), "corpus directory");
    nktest::write_file(root_ + "/" + target + "/" + name, bytes);
  }

 private:
  std::string root_;
};

// A sealed bundle whose package unpacks to exactly kUnpackedSize bytes: a padding resource takes
// up the rest, then the bundle is sealed again over it.
mf::Release padded_package(const nktest::TempDir& dir, const std::string& package) {
  const std::string bundle = dir.join("NorvakAI助手.app");
  nktest::build_bundle(bundle, "1.4.0");
  const std::string pad = bundle + "/Contents/Resources/padding.bin";
  std::uint64_t pad_size = 0;
  for (int pass = 0; pass < 3; ++pass) {
    nktest::write_file(pad, std::string(pad_size, 'p'));
    must(nkrelease::write_seal(bundle, nktest::kBundleIdentifier), "seal");
    auto info = must(nkrelease::build_package(bundle, package), "package");
    if (info.unpacked_size == kUnpackedSize) break;
    pad_size += kUnpackedSize - info.unpacked_size;
  }
  auto release = nktest::package_release(
      bundle, package, "1.4.0", "https://updates.norvak.example/releases/1.4.0/release.zip");
  if (release.unpacked_size != kUnpackedSize) throw std::runtime_error("padding");
  return release;
}

std::string le64(std::uint64_t value) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

void write_seeds(const Corpus& corpus) {
  nktest::TempDir dir;
  const std::string package = dir.join("release.zip");
  const mf::Release release = padded_package(dir, package);
  corpus.add("unpack", "release.zip", nktest::read_file(package));

  // A fixed key, so that a rerun writes the same documents.
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  const auto keys = nkrelease::key_pair_from_seed(seed);
  auto older = nktest::valid_release("norvak-desk-1_3_9", "1.3.9");
  older.min_os = "13.0.1";
  older.url = "https://updates.norvak.example/releases/1.3.9/release.zip";
  const auto manifest = nktest::manifest_of({older, release});
  corpus.add("envelope", "signed.json", must(nkrelease::sign_manifest(manifest, keys), "sign"));
  corpus.add("manifest", "manifest.json", must(mf::manifest_text(manifest), "manifest"));
  auto internal = nktest::manifest_of({release});
  internal.channel = "internal";
  corpus.add("manifest", "internal.json", must(mf::manifest_text(internal), "manifest"));

  corpus.add("release_source", "release-source.json",
             "{\n  \"bucket\": \"nkdesklink\",\n  \"public_origin\": "
             "\"https://updates.norvak.example\",\n  \"manifest_key\": "
             "\"channels/stable.json\"\n}\n");
  corpus.add("release_source", "port.json", "{\"public_origin\":\"https://127.0.0.1:8443\"}");

  corpus.add("url", "package.txt", release.url);
  corpus.add("url", "query.txt", "https://updates.norvak.example/releases/1.4.0/release.zip?a=1");
  corpus.add("url", "dots.txt", "https://updates.norvak.example/releases/%2e%2E/x%2Fy.zip");
  corpus.add("url", "userinfo.txt", "HTTPS://user@updates.norvak.example:443/releases/#f");

  corpus.add("version", "prerelease.txt", "1.4.0-beta.1+build.5\n1.4.0-beta.01");
  corpus.add("version", "system.txt", "14.5\n14.0.1");
  corpus.add("version", "long.txt",
             "1.0.0-alpha.1\n18446744073709551616.0.0-alpha.beta+exp.sha.5114f85");

  corpus.add("content_range", "match.bin", le64(1000) + le64(5000) + "bytes 1000-4999/5000");
  corpus.add("content_range", "star.bin", le64(1000) + le64(5000) + "bytes 1000-4999/*");

  corpus.add("process_list", "ps.txt",
             "  PID COMM\n    1 /sbin/launchd\n  812 /Applications/NorvakAI助手.app/Contents/"
             "MacOS/norvak-desk\r\n+913 /Applications/Zereduzeri.app/Contents/MacOS/x y\n"
             "0 /bin/zero\n99999999999 /bin/big\n\xff\xfe 7 /bad/utf8\n");

  corpus.add("preferences", "object.json",
             "{\n  \"automatic\": false,\n  \"failedBuilds\": [\n    \"build-41\"\n  ]\n}");
  corpus.add("preferences", "array.json", "[true]");

  // Records as the transaction code writes them, in a layout whose updates directory the targets
  // put in place of "$UPDATES".
  const nkupdate::store::Layout placeholder{"/Users/u/Library/data", "$UPDATES"};
  auto record = nktest::valid_transaction(placeholder);
  corpus.add("transaction", "applying.json", must(tx::pretty_text(record), "record"));
  auto committed = record;
  committed.phase = tx::Phase::committed;
  committed.error = "更新失败";
  corpus.add("transaction", "committed.json", must(tx::compact_text(committed), "record"));
  corpus.add("json_record", "record.json", must(tx::pretty_text(record), "record"));
  corpus.add("json_record", "snapshot.json",
             must(tx::pretty_text(tx::Snapshot{true, false}), "snapshot"));
  corpus.add("json_record", "preferences.json", "{\"automatic\":true,\"failedBuilds\":[]}");

  // A real journal saved twice into a real layout, and the same records as entries to be digested.
  const auto layout = must(nkupdate::store::Layout::create(dir.join("Library/u/data")), "layout");
  auto saved = nktest::valid_transaction(layout);
  must(saved.save(layout), "save");
  saved.phase = tx::Phase::trial;
  must(saved.save(layout), "save");
  const std::string journal = nktest::read_file(layout.updates + "/journal.jsonl");
  corpus.add("journal", "saved.bin", std::string(1, '\0') + journal);
  corpus.add("journal", "saved-damaged-record.bin", std::string(1, '\2') + journal);
  corpus.add("json_record", "journal-line.json", journal.substr(0, journal.find('\n')));
  corpus.add("journal", "records.bin",
             std::string(1, '\1') + must(tx::compact_text(record), "record") + "\n" +
                 must(tx::compact_text(committed), "record") + "\n");
  corpus.add(
      "journal", "torn.bin",
      std::string(1, '\3') + must(tx::compact_text(record), "record") + "\n{\"phase\":\"tri");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nk_fuzz_seeds <corpus-dir>\n");
    return 2;
  }
  try {
    write_seeds(Corpus(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nk_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
