#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "download_tls_trust.h"
#include "nkbase/stop.h"
#include "nkupdate/download.h"

namespace nkupdate::download {
namespace {

constexpr long kBufferSize = 65'536;

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A header line's value: its own line ending removed, then the blanks around it. Any other
// control byte stays, so it can never match an expected value.
std::string_view header_value(std::string_view text) {
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n'))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

using Clock = std::chrono::steady_clock;

// One request's progress between curl's callbacks.
struct Transfer {
  Transfer(CURL* easy, ResponseHandler& handler, std::chrono::milliseconds read_timeout)
      : easy(easy), handler(handler), read_timeout(read_timeout) {}

  CURL* easy;
  ResponseHandler& handler;
  std::chrono::milliseconds read_timeout;
  ResponseHead head;
  bool head_delivered = false;
  bool in_content_range = false;  // the last header line read belongs to content-range
  Clock::time_point started = Clock::now();
  // When the last byte arrived; until the connection stands, the connect limit rules instead.
  Clock::time_point last_data = started;
  bool connection_seen = false;
  std::optional<Error> error;
  // Thrown inside a callback; rethrown once curl has returned, never through its C frames.
  std::exception_ptr exception;

  bool deliver_head() {
    head_delivered = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    if (auto done = handler.on_head(head); !done) error = std::move(done).error();
    return !error;
  }
};

// Runs `body` for a callback: an exception is kept for later and `refused` goes back to curl.
template <class R, class Body>
R guarded(Transfer& transfer, R refused, Body body) {
  try {
    return body();
  } catch (...) {
    transfer.exception = std::current_exception();
    return refused;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.last_data = Clock::now();
  return guarded(transfer, size_t{0}, [&]() -> size_t {
    if (transfer.head_delivered) return length;  // trailers
    std::string_view line(data, length);
    const bool continued = line.starts_with(' ') || line.starts_with('\t');
    if (continued && line != "\r\n" && line != "\n") {
      // A value folded over several lines is not one exact text: keep the line break, so it
      // can never equal the value expected.
      if (transfer.in_content_range)
        transfer.head.content_range->append("\r\n").append(header_value(line));
      return length;
    }
    transfer.in_content_range = false;
    if (line.starts_with("HTTP/")) {
      transfer.head = {};
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
      // An informational head is followed by the real one.
      if (status / 100 != 1 && !transfer.deliver_head()) return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      if (equals_ignoring_case(line.substr(0, colon), "content-range") &&
          !transfer.head.content_range) {
        transfer.head.content_range = std::string(header_value(line.substr(colon + 1)));
        transfer.in_content_range = true;
      }
    }
    return length;
  });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.last_data = Clock::now();
  return guarded(transfer, size_t{CURL_WRITEFUNC_ERROR}, [&]() -> size_t {
    if (!transfer.head_delivered && !transfer.deliver_head()) return CURL_WRITEFUNC_ERROR;
    auto taken = transfer.handler.on_body(std::as_bytes(std::span(data, length)));
    if (!taken) {
      transfer.error = std::move(taken).error();
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  });
}

// The per-read limit and a stop asked for: curl calls this at least once a second, also while
// nothing arrives.
// Its own low-speed rule measures throughput over a window instead, which lets a silence after
// a burst run on and cuts off a slow sender that never pauses for long.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  return guarded(transfer, 1, [&]() -> int {
    if (nkbase::stop::requested()) {
      transfer.error = nkbase::stop::stopped();
      return 1;
    }
    const auto now = Clock::now();
    curl_off_t connected = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_APPCONNECT_TIME_T, &connected);
    if (connected == 0) {
      transfer.last_data = now;
      return 0;
    }
    if (!transfer.connection_seen) {
      // The silence counts from when the connection stood, not from the last call made while
      // connecting, which may lie up to a second earlier.
      transfer.connection_seen = true;
      transfer.last_data =
          std::max(transfer.last_data, transfer.started + std::chrono::microseconds(connected));
    }
    const auto silent =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer.last_data);
    if (silent <= transfer.read_timeout) return 0;
    transfer.error = Error("Operation timed out after " + std::to_string(silent.count()) +
                           " milliseconds with no data received");
    return 1;
  });
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct Agent::State {
  EasyHandle easy;
  std::chrono::milliseconds read_timeout;
  // Referenced by the handle: the extra trust anchor and curl's error text.
  std::string extra_ca_file;
  char error_text[CURL_ERROR_SIZE] = {};
  CURLcode setup_error = CURLE_OK;
};

Agent::Agent(std::unique_ptr<State> state) : state_(std::move(state)) {}
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;
Agent::~Agent() = default;

Agent agent(const AgentOptions& options) {
  init_curl_once();
  auto state = std::make_unique<Agent::State>();
  state->easy.reset(curl_easy_init());
  state->extra_ca_file = options.extra_ca_file;
  state->read_timeout = options.read_timeout;
  CURL* easy = state->easy.get();
  if (easy == nullptr) {
    state->setup_error = CURLE_FAILED_INIT;
    return Agent(std::move(state));
  }
  CURLcode& rc = state->setup_error;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, state->error_text);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_MAXREDIRS, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Resolving, connecting, a proxy's tunnel and the TLS handshake; the per-read limit follows.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  // The path goes out exactly as the address rules checked it, dot segments unresolved.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_BUFFERSIZE, kBufferSize);
  // Proxy heads are not the server's answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (rc == CURLE_OK) rc = configure_trust(easy, state->extra_ca_file);
  return Agent(std::move(state));
}

Result<void> Agent::get(const std::string& url, const std::vector<std::string>& headers,
                        ResponseHandler& handler) {
  CURL* easy = state_->easy.get();
  auto client_error = [&](CURLcode rc) {
    std::string text = state_->error_text;
    return fail(text.empty() ? curl_easy_strerror(rc) : text);
  };
  if (state_->setup_error != CURLE_OK) return client_error(state_->setup_error);

  HeaderList list;
  for (const auto& header : headers) {
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (grown == nullptr) return client_error(CURLE_OUT_OF_MEMORY);
    (void)list.release();
    list.reset(grown);
  }
  Transfer transfer{easy, handler, state_->read_timeout};
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTPHEADER, list.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  if (rc == CURLE_OK) {
    state_->error_text[0] = '\0';
    rc = curl_easy_perform(easy);
  }
  // The list dies with this call; the handle must not keep pointing at it.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  if (transfer.exception) std::rethrow_exception(transfer.exception);
  if (transfer.error) return fail(std::move(*transfer.error));
  if (rc != CURLE_OK) return client_error(rc);
  if (!transfer.head_delivered && !transfer.deliver_head()) return fail(std::move(*transfer.error));
  return {};
}

}  // namespace nkupdate::download
