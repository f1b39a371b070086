#include "kit/https_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "nkrelease/tls_cert.h"
#include "nkrelease/tls_server.h"

namespace nktest {

HttpsServer::HttpsServer(const char* server_names) {
  auto identity = nkrelease::make_local_tls_identity(30, server_names);
  if (!identity) throw std::runtime_error(identity.error().full_text());
  write_file(ca_file(), identity->ca_cert_pem);
  auto server = nkrelease::make_tls_server(*identity);
  if (!server) throw std::runtime_error(server.error().full_text());
  server_ = std::move(*server);
  server_->set_keep_alive_timeout(1);
  // One route, registered before the server runs; `on` fills the table it dispatches through.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    bool expecting = false;
    {
      std::lock_guard lock(mutex_);
      requests_[req.path].push_back(req.headers);
      expecting = !expected_.empty();
      handler = pick_handler(req.path);
    }
    if (!handler) {
      res.status = expecting ? 500 : 404;
      return;
    }
    // httplib would cut a body to the requested range by itself; the handler decides instead.
    const_cast<httplib::Request&>(req).ranges.clear();
    handler(req, res);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
  }
  shutdown_cv_.notify_all();
  server_->stop();
  thread_.join();
  check_expectations();
}

HttpsServer::Handler HttpsServer::pick_handler(const std::string& path) {
  if (expected_.empty()) {
    auto it = handlers_.find(path);
    return it == handlers_.end() ? Handler{} : it->second;
  }
  auto it = expected_.find(path);
  if (it == expected_.end() || it->second.served == it->second.times) {
    unexpected_.push_back(path);
    return {};
  }
  ++it->second.served;
  return it->second.handler;
}

void HttpsServer::check_expectations() const {
  for (const auto& [path, expectation] : expected_) {
    if (expectation.served != expectation.times)
      ADD_FAILURE() << "expected " << expectation.times << " request(s) of " << path << ", got "
                    << expectation.served;
  }
  for (const auto& path : unexpected_) ADD_FAILURE() << "unexpected request of " << path;
}

void HttpsServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void HttpsServer::expect(const std::string& path, Handler handler, int times) {
  std::lock_guard lock(mutex_);
  expected_[path] = Expectation{std::move(handler), times, 0};
}

std::string HttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

nkupdate::download::AgentOptions HttpsServer::agent_options() const {
  nkupdate::download::AgentOptions options;
  options.extra_ca_file = ca_file();
  options.connect_timeout = std::chrono::seconds(2);
  options.read_timeout = std::chrono::seconds(1);
  return options;
}

int HttpsServer::hits(const std::string& path) const {
  return static_cast<int>(requests(path).size());
}

std::vector<httplib::Headers> HttpsServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(path);
  return it == requests_.end() ? std::vector<httplib::Headers>{} : it->second;
}

void HttpsServer::wait_for_shutdown(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  shutdown_cv_.wait_for(lock, limit, [this] { return shutting_down_; });
}

HttpsServer::Handler respond(int status, std::string body, httplib::Headers headers) {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    for (const auto& [name, value] : headers) res.set_header(name, value);
    if (!body.empty()) res.set_content(body, "application/octet-stream");
  };
}

HttpsServer::Handler redirect(int status, std::string location) {
  return
      [=](const httplib::Request&, httplib::Response& res) { res.set_redirect(location, status); };
}

HttpsServer::Handler endless_body() {
  return [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
      static const std::string block(16'384, 'x');
      return sink.is_writable() && sink.write(block.data(), block.size());
    });
  };
}

HttpsServer::Handler cut_body(std::string content, std::size_t sent) {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(content.size(), "application/octet-stream",
                             [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= sent) return false;  // drops the connection
                               return sink.write(content.data() + offset, sent - offset);
                             });
  };
}

HttpsServer::Handler stall_after(const HttpsServer& server, int status, std::string content,
                                 std::size_t sent, httplib::Headers headers) {
  return [=, &server](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    for (const auto& [name, value] : headers) res.set_header(name, value);
    res.set_content_provider(
        content.size(), "application/octet-stream",
        [=, &server](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < sent) return sink.write(content.data() + offset, sent - offset);
          server.wait_for_shutdown();
          return false;
        });
  };
}

HttpsServer::Handler serve_ranges(std::string content) {
  return [=](const httplib::Request& req, httplib::Response& res) {
    std::string range = req.get_header_value("range");
    std::size_t from = 0;
    if (range.starts_with("bytes=") && range.ends_with("-")) {
      from = std::stoull(range.substr(6, range.size() - 7));
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                          std::to_string(content.size() - 1) + "/" +
                                          std::to_string(content.size()));
    } else {
      res.status = 200;
    }
    res.set_content(content.substr(from), "application/octet-stream");
  };
}

}  // namespace nktest
