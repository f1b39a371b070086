#include "download_proxy_route.h"

#include <cstdlib>

namespace nkupdate::download {
namespace {

constexpr const char* kProxyLogin = "代理服务器要求登录，安装器不使用需要登录的代理";
constexpr const char* kProxyNoTunnel = "代理服务器未建立到下载服务器的连接";

bool failed_to_connect(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

// The user part of a proxy address: what stands before its last "@", after any scheme.
std::string_view user_part(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos)
    address.remove_prefix(scheme + 3);
  auto at = address.rfind('@');
  return at == std::string_view::npos ? std::string_view() : address.substr(0, at);
}

void replace_all(std::string& text, std::string_view secret, std::string_view shown) {
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + shown.size()))
    text.replace(at, secret.size(), shown);
}

}  // namespace

CURLcode configure_proxy(CURL* easy, const ProxyRoute& route) {
  switch (route.kind) {
    case ProxyRoute::Kind::environment:
      return CURLE_OK;
    case ProxyRoute::Kind::direct:
      // An empty proxy is none, whatever the environment says.
      return curl_easy_setopt(easy, CURLOPT_PROXY, "");
    case ProxyRoute::Kind::proxy:
      return curl_easy_setopt(easy, CURLOPT_PROXY, route.url.c_str());
  }
  return CURLE_OK;
}

Error transfer_error(CURL* easy, const ProxyRoute& route, CURLcode code, std::string text) {
  const Error client(without_proxy_credentials(std::move(text)));
  if (easy == nullptr) return client;
  long connect_status = 0;
  long proxy_code = CURLPX_OK;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status) != CURLE_OK)
    connect_status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxy_code) != CURLE_OK)
    proxy_code = CURLPX_OK;
  if (connect_status == 407 || proxy_code == CURLPX_NO_AUTH || proxy_code == CURLPX_USER_REJECTED)
    return Error::wrap(kProxyLogin, client);
  if ((connect_status != 0 && connect_status / 100 != 2) || proxy_code != CURLPX_OK)
    return Error::wrap(kProxyNoTunnel, client);
  if (!route.note.empty() && failed_to_connect(code)) return Error::wrap(route.note, client);
  return client;
}

std::string without_proxy_credentials(std::string text) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    const std::string_view secret = user_part(value);
    if (!secret.empty()) replace_all(text, secret, "***");
  }
  return text;
}

}  // namespace nkupdate::download
