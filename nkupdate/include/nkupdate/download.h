#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nkupdate/download_proxy.h"
#include "nkupdate/error.h"
#include "nkupdate/manifest.h"
#include "nkupdate/progress.h"

namespace nkupdate::download {

// The agent's settings. The defaults are the production values; only tests and local builds
// add a trust anchor or shorten the time-outs. The installer sets the proxy route it chose.
struct AgentOptions {
  // Extra PEM trust anchor file, added to the system's trust store. Empty: none.
  std::string extra_ca_file;
  std::chrono::milliseconds connect_timeout{15'000};
  // Longest single wait for data from the server once connected: for the response head and
  // between any two pieces of it or of the body. Checked about once a second.
  std::chrono::milliseconds read_timeout{30'000};
  // How requests reach the server; by default as the environment says.
  ProxyRoute proxy;
};

// The head of the final response.
struct ResponseHead {
  long status = 0;
  // The first "content-range" value, without surrounding blanks; empty when absent. A value
  // folded over several lines keeps its line breaks, so it never equals a one-line text.
  std::optional<std::string> content_range;
};

// What a request does with its response. An error returned here ends the transfer at once and
// becomes the request's error.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // Once, before any body byte (also for a response without a body).
  virtual Result<void> on_head(const ResponseHead& head) = 0;
  // Each piece of the body as it arrives, at most 65,536 bytes.
  virtual Result<void> on_body(std::span<const std::byte> chunk) = 0;
};

// One configured HTTPS client for a single request: HTTPS only, HTTP/1.1, no redirects, the
// system trust store, connect and per-read time-outs, the proxy route of its options, and the
// path sent exactly as given (no dot segments resolved).
class Agent {
 public:
  Agent(Agent&&) noexcept;
  Agent& operator=(Agent&&) noexcept;
  ~Agent();

  // GET `url` with the extra `headers` ("name: value"). Fails with the client's error text,
  // with the handler's error when it stopped the transfer, or with nkbase::stop::stopped()
  // within about a second of a stop asked for. Statuses are not errors here. A proxy that asks
  // for a login or that does not open the tunnel gets a message of its own before the client's
  // text; a failure to connect carries the route's note first; no text shows the environment's
  // proxy credentials.
  Result<void> get(const std::string& url, const std::vector<std::string>& headers,
                   ResponseHandler& handler);

  struct State;

 private:
  friend Agent agent(const AgentOptions& options);
  explicit Agent(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A new agent with the fixed settings plus `options`. Never fails: a client that cannot be set
// up reports that on its request.
Agent agent(const AgentOptions& options = {});

// The manifest document at `url` (status 200, at most 262,144 bytes). Fails with the address
// rule's message before any network activity, the client's error, "检查更新失败：HTTP {}" or
// "更新清单过大".
Result<std::string> fetch_manifest(std::string_view url, const AgentOptions& options = {});

// Downloads `release` into `path`, resuming after the bytes already there, then checks length
// and digest. A transfer failure keeps the partial file (never longer than `size`); a failed
// check deletes it, a check cut short by a stop keeps it, and so does a failed flush. Reports the
// download, the start of the flush and the verify phase through `progress`: the check reads the
// bytes while the flush writes them out.
Result<void> fetch_package(const manifest::Release& release, const std::string& path,
                           const AgentOptions& options = {},
                           const progress::Callback& progress = {});

}  // namespace nkupdate::download
