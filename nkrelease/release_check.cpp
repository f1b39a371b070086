#include "nkrelease/release_check.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "nkbase/clock.h"
#include "nkbase/fs.h"
#include "nkbase/scratch_dir.h"
#include "nkrelease/concerning.h"
#include "nkrelease/preflight.h"
#include "nkupdate/download.h"
#include "release_contract/identity.h"
#include "release_contract/manifest_checks.h"
#include "release_contract/source_checks.h"

namespace nkrelease {
namespace {

// The file of `release_dir` that will be served at `url`, an address already checked to lie
// under origin + "/releases/". Only plain names lead there: no "." or ".." steps, no escapes.
nkupdate::Result<std::string> local_file(const std::string& release_dir, const std::string& origin,
                                         const std::string& url) {
  const std::string_view path = std::string_view(url).substr(origin.size() + 1);
  std::string_view rest = path;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of("%#") != std::string_view::npos)
      return nkupdate::fail("no file of " + release_dir + " is served at this address");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return release_dir + "/" + std::string(path);
}

// One listed release's package, read from the release directory or downloaded, checked as an
// installer checks the package it picked.
nkupdate::Result<std::string> check_listed_package(const CheckRequest& request,
                                                   const nkupdate::download::AgentOptions& agent,
                                                   const nkupdate::manifest::Release& release) {
  const std::string& url = release.url;
  NK_TRY(concerning(url, release_contract::check_download_source(request.origin, release)));
  auto scratch = NK_TRY(nkbase::ScratchDir::create("nkrelease"));
  std::string source = url;
  std::string package = scratch.join(release_contract::kPackageName);
  if (request.release_dir) {
    source = NK_TRY(concerning(url, local_file(*request.release_dir, request.origin, url)));
    package = source;
  } else {
    NK_TRY(concerning(url, nkupdate::download::fetch_package(release, package, agent)));
  }
  NK_TRY(concerning(
      source,
      check_package(package, release, scratch.join(release_contract::kBundleName), request.tools)));
  return source;
}

}  // namespace

nkupdate::Result<CheckReport> check_published(const CheckRequest& request) {
  NK_TRY(concerning(request.origin, release_contract::check_origin(request.origin)));
  nkupdate::download::AgentOptions agent;
  agent.extra_ca_file = request.ca_file;

  const std::string manifest_source =
      (request.release_dir ? *request.release_dir : request.origin) +
      release_contract::kManifestPath;
  const std::string document = NK_TRY(concerning(
      manifest_source,
      request.release_dir
          ? nkbase::fs::read_whole_file(manifest_source, nkupdate::manifest::kMaxDocumentSize)
          : release_contract::fetch_manifest_document(request.origin, agent)));
  const auto manifest = NK_TRY(
      concerning(manifest_source, release_contract::verify_manifest(request.public_key, document,
                                                                    nkbase::clock::seconds_now())));

  CheckReport report;
  report.expires_at = manifest.expires_at;
  report.release_count = manifest.releases.size();
  report.release =
      NK_TRY(concerning(manifest_source, release_contract::select_release(
                                             manifest, request.os_version, request.arch)));
  for (const auto& release : manifest.releases) {
    if (release.platform != release_contract::kPlatform) {
      ++report.other_platforms;
      continue;
    }
    // Checked before the entry is built: leaving through NK_TRY inside a braced initializer
    // would skip the destructor of the id already copied into it.
    auto source = NK_TRY(check_listed_package(request, agent, release));
    report.packages.push_back({release.id, std::move(source)});
  }
  return report;
}

}  // namespace nkrelease
