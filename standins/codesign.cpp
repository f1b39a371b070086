// Stands in for /usr/bin/codesign off macOS:
//   codesign --verify --deep --strict -R '=identifier "<id>"' <bundle>
// Exit 0 only when the seal Contents/_CodeSignature/CodeResources names <id> and lists every
// regular file of the bundle (except itself) with its SHA-256, none missing or added, and the
// bundle holds no symbolic link or special file. Like the real tool: 1 for a bundle that is not
// validly sealed, 2 for wrong arguments, 3 for a valid seal of another identifier, and the
// reason on standard error. The seal is the JSON object
//   {"identifier": "<id>", "files": {"<path relative to the bundle>": "<sha256 hex>", ...}}

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "nkbase/digest.h"
#include "release_contract/identity.h"

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kSeal = release_contract::kSealPath;

int refuse(const std::string& bundle, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", bundle.c_str(), why.c_str());
  return 1;
}

// The identifier named by a requirement of the form =identifier "<id>".
bool requirement_identifier(std::string_view requirement, std::string& identifier) {
  constexpr std::string_view kPrefix = "=identifier \"";
  if (!requirement.starts_with(kPrefix) || !requirement.ends_with('"') ||
      requirement.size() < kPrefix.size() + 1)
    return false;
  identifier = requirement.substr(kPrefix.size(), requirement.size() - kPrefix.size() - 1);
  return identifier.find('"') == std::string::npos;
}

bool read_seal(const std::string& path, nlohmann::json& seal) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    seal = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!seal.is_object() || !seal.contains("identifier") || !seal["identifier"].is_string() ||
      !seal.contains("files") || !seal["files"].is_object())
    return false;
  for (const auto& [name, digest] : seal["files"].items())
    if (!digest.is_string()) return false;
  return true;
}

int verify(const std::string& bundle, const std::string& identifier) {
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return refuse(bundle, "not a bundle directory");
  nlohmann::json seal;
  if (!read_seal(bundle + "/" + std::string(kSeal), seal))
    return refuse(bundle, "code object is not signed at all");

  const auto& files = seal["files"];
  std::size_t matched = 0;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(bundle, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == stdfs::file_type::directory) continue;
    // Lexical: stdfs::relative would resolve a link to its target.
    std::string relative = it->path().lexically_relative(bundle).generic_string();
    if (type != stdfs::file_type::regular)
      return refuse(bundle, "a sealed resource is missing or invalid: " + relative);
    if (relative == kSeal) continue;
    auto listed = files.find(relative);
    if (listed == files.end()) return refuse(bundle, "file added: " + relative);
    auto digest = nkbase::digest::sha256_file_hex(it->path().string());
    if (!digest || *digest != listed->get<std::string>())
      return refuse(bundle, "file modified: " + relative);
    ++matched;
  }
  if (ec) return refuse(bundle, ec.message());
  if (matched != files.size()) return refuse(bundle, "file missing");
  // The requirement is tested only on a valid seal; failing it alone is status 3.
  if (seal["identifier"].get<std::string>() != identifier) {
    refuse(bundle, "test-requirement: code failed to satisfy specified code requirement(s)");
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string identifier;
  if (argc != 7 || std::string_view(argv[1]) != "--verify" ||
      std::string_view(argv[2]) != "--deep" || std::string_view(argv[3]) != "--strict" ||
      std::string_view(argv[4]) != "-R" || !requirement_identifier(argv[5], identifier)) {
    std::fprintf(stderr,
                 "usage: codesign --verify --deep --strict -R '=identifier \"<id>\"' <bundle>\n");
    return 2;
  }
  return verify(argv[6], identifier);
}
