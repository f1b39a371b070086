#include "nkrelease/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "nkbase/fs.h"
#include "nkrelease/concerning.h"
#include "nkrelease/tls_server.h"

namespace nkrelease {
namespace {

constexpr std::size_t kChunk = 65'536;

nkupdate::Result<std::string> real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    return nkupdate::fail(nkbase::fs::last_error());
  return std::string(resolved);
}

// The file under `root` for a request path, or nothing when it leaves the root or is no regular
// file.
std::shared_ptr<nkbase::fs::Fd> open_below(const std::string& root, const std::string& path) {
  if (path.find('\0') != std::string::npos) return nullptr;
  auto resolved = real_path(root + "/" + path);
  if (!resolved || !resolved->starts_with(root + "/")) return nullptr;
  auto file = nkbase::fs::Fd::open(*resolved, O_RDONLY);
  if (!file) return nullptr;
  struct stat st {};
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::make_shared<nkbase::fs::Fd>(std::move(*file));
}

void serve_file(const std::string& root, const httplib::Request& req, httplib::Response& res) {
  auto file = open_below(root, req.matches[1]);
  if (!file) {
    res.status = 404;
    return;
  }
  auto size = nkbase::fs::file_size(file->get());
  if (!size) {
    res.status = 500;
    return;
  }
  // httplib cuts the single range a request asks for out of this provider.
  res.set_content_provider(*size, "application/octet-stream",
                           [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::vector<char> buffer(std::min(length, kChunk));
                             ssize_t n = nkbase::fs::retry_eintr([&] {
                               return ::pread(file->get(), buffer.data(), buffer.size(),
                                              static_cast<off_t>(offset));
                             });
                             return n > 0 && sink.write(buffer.data(), static_cast<std::size_t>(n));
                           });
}

}  // namespace

nkupdate::Result<std::unique_ptr<ReleaseServer>> ReleaseServer::start(const std::string& dir,
                                                                      int port,
                                                                      const TlsIdentity& identity) {
  std::string root = NK_TRY(concerning(dir, real_path(dir)));
  std::unique_ptr<ReleaseServer> server(new ReleaseServer());
  server->server_ = NK_TRY(make_tls_server(identity));
  // The library's default also sets SO_REUSEPORT, which lets a second server share a port that
  // is in use; only SO_REUSEADDR (a restart while old connections linger) is wanted.
  server->server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->server_->Get("/(.*)", [root](const httplib::Request& req, httplib::Response& res) {
    serve_file(root, req, res);
  });
  errno = 0;
  if (port == 0) {
    server->port_ = server->server_->bind_to_any_port("127.0.0.1");
  } else if (server->server_->bind_to_port("127.0.0.1", port)) {
    server->port_ = port;
  } else {
    server->port_ = -1;
  }
  if (server->port_ <= 0) {
    // The library reports no reason; errno still holds the failed bind's or listen's.
    nkupdate::Error error("cannot listen on 127.0.0.1:" + std::to_string(port));
    if (errno != 0) error.add_cause(nkupdate::Error::from_errno(errno).message());
    return nkupdate::fail(std::move(error));
  }
  server->thread_ = std::thread([s = server->server_.get()] { s->listen_after_bind(); });
  // A stop before the loop runs would be lost; wait until it does.
  while (!server->server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server;
}

std::string ReleaseServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void ReleaseServer::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

ReleaseServer::~ReleaseServer() { stop(); }

}  // namespace nkrelease
