// The whole-run benchmark's programs (bench/run-install.sh):
//   nk_install_tool make-app <bundle> <files> <total bytes> <version>
//       an application bundle of about that many files and bytes: compressible resources,
//       incompressible media and the three executables carrying the release's policy marker
//   nk_install_tool install <target> <origin> <public key> <CA file> <timing file>
//       the installer's whole run, from consent to launch, pointed at a local release server;
//       writes "<phase> <seconds>" lines for where the time went
//   nk_install_tool idle    (the same program set up, no run: the idle size)
//   nk_install_tool codesign    the code-signature tool the installer runs and its requirement,
//       one a line, for the hand pipeline to run the same check

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/entry.h"
#include "installer/settings.h"
#include "nkupdate/download.h"
#include "release_contract/identity.h"

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t next(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Resources: words from a small vocabulary, which deflate to about a quarter. Media: random
// bytes, which do not deflate at all. Executables: half of each, like machine code.
enum class Kind { resource, media, executable };

void fill(std::vector<char>& block, std::uint64_t& state, Kind kind) {
  static constexpr const char* kWords[] = {"window ",   "layout ", "string ", "value ", "color ",
                                           "frame ",    "anchor ", "image ",  "title ", "<key> ",
                                           "</dict>\n", "0.5 ",    "16 ",     "true ",  "name="};
  if (kind == Kind::resource) {
    std::size_t i = 0;
    while (i < block.size()) {
      const char* word = kWords[next(state) % std::size(kWords)];
      for (; *word != '\0' && i < block.size(); ++word) block[i++] = *word;
    }
    return;
  }
  for (std::size_t i = 0; i < block.size(); i += 8) {
    const std::uint64_t value = next(state);
    for (std::size_t j = 0; j < 8 && i + j < block.size(); ++j)
      block[i + j] = kind == Kind::executable && (i / 512) % 2 == 1
                         ? "\x48\x89\xe5\x90\xc3"[(i + j) % 5]
                         : static_cast<char>(value >> (8 * j));
  }
}

bool write_blob(const std::string& path, std::uint64_t size, std::uint64_t seed, Kind kind,
                const std::string& tail = "") {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The launch runs the main executable: a script that ends before its bulk.
  if (kind == Kind::executable) out << "#!/bin/sh\nexit 0\n";
  std::vector<char> block(1 << 16);
  std::uint64_t state = seed * 2654435761u + 1;
  for (std::uint64_t done = 0; done < size;) {
    fill(block, state, kind);
    auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done));
    out.write(block.data(), n);
    done += static_cast<std::uint64_t>(n);
  }
  out << tail;
  return static_cast<bool>(out);
}

int make_app(const std::string& bundle, std::uint64_t files, std::uint64_t total,
             const std::string& version) {
  namespace fs = std::filesystem;
  const std::string contents = bundle + "/Contents";
  fs::create_directories(contents + "/MacOS");
  std::ofstream(contents + "/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>"
      << release_contract::kBundleIdentifier
      << "</string>"
         "<key>CFBundleShortVersionString</key><string>"
      << version << "</string></dict></plist>\n";
  // 12% in the executables, 48% in a fifth of the files as media, 40% in the rest as resources.
  const std::string marker = release_contract::policy_marker(version);
  std::uint64_t seed = 1;
  for (const char* name : release_contract::kExecutables) {
    const std::string path = contents + "/MacOS/" + name;
    if (!write_blob(path, total * 12 / 100 / 3, seed++, Kind::executable, "\n" + marker + "\n"))
      return 1;
    fs::permissions(path, fs::perms(0755));
  }
  const std::uint64_t media = files / 5;
  const std::uint64_t resources = files - media - 4;
  for (std::uint64_t i = 0; i < media; ++i) {
    const std::string dir = contents + "/Resources/media/m" + std::to_string(i % 20);
    fs::create_directories(dir);
    if (!write_blob(dir + "/clip" + std::to_string(i) + ".bin", total * 48 / 100 / media, seed++,
                    Kind::media))
      return 1;
  }
  for (std::uint64_t i = 0; i < resources; ++i) {
    const std::string dir = contents + "/Resources/ui/r" + std::to_string(i % 50);
    fs::create_directories(dir);
    if (!write_blob(dir + "/res" + std::to_string(i) + ".xml", total * 40 / 100 / resources, seed++,
                    Kind::resource))
      return 1;
  }
  return 0;
}

// The time each phase was first heard, and the run's start and end.
struct Timeline {
  Clock::time_point start = Clock::now();
  std::vector<std::pair<nkupdate::progress::Phase, Clock::time_point>> phases;

  void hear(const nkupdate::progress::Report& report) {
    if (phases.empty() || phases.back().first != report.phase)
      phases.emplace_back(report.phase, Clock::now());
  }

  void write(const std::string& path, Clock::time_point end) const {
    static constexpr const char* kNames[] = {"fetch",  "flush",  "digest",
                                             "unpack", "checks", "placement"};
    // Appended: one block per run, each line "<phase> <seconds>".
    std::ofstream out(path, std::ios::app);
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
      return std::chrono::duration<double>(b - a).count();
    };
    // Consent, manifest, release choice and the space check come before the first phase.
    out << "before " << seconds(start, phases.empty() ? end : phases.front().second) << "\n";
    for (std::size_t i = 0; i < phases.size(); ++i)
      out << kNames[static_cast<int>(phases[i].first)] << " "
          << seconds(phases[i].second, i + 1 < phases.size() ? phases[i + 1].second : end) << "\n";
  }
};

installer::Settings settings_for(const char* target, const char* origin, const char* key,
                                 const char* ca) {
  installer::Settings settings = installer::Settings::builtin();
  settings.target = target;
  settings.release_source = std::string("{\"public_origin\": \"") + origin + "\"}";
  settings.public_key = key;
  settings.agent.extra_ca_file = ca;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make-app" && argc == 6)
    return make_app(argv[2], std::strtoull(argv[3], nullptr, 10),
                    std::strtoull(argv[4], nullptr, 10), argv[5]);
  if (command == "install" && argc == 7) {
    auto settings = settings_for(argv[2], argv[3], argv[4], argv[5]);
    Timeline timeline;
    settings.progress = [&](const nkupdate::progress::Report& report) { timeline.hear(report); };
    const int status = installer::run_and_report(settings);
    timeline.write(argv[6], Clock::now());
    return status;
  }
  if (command == "idle" && argc == 2) {
    auto settings = settings_for("/nonexistent/NorvakAI助手.app", "https://127.0.0.1", "", "");
    auto agent = nkupdate::download::agent(settings.agent);
    return 0;
  }
  if (command == "codesign" && argc == 2) {
    std::printf("%s\n%s\n", installer::Settings::builtin().tools.codesign.c_str(),
                release_contract::signature_requirement().c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: see the comment at the top of install_tool.cpp\n");
  return 2;
}
