#pragma once

// The proxy route as the HTTPS client takes it, and what a failure through it says.

#include <curl/curl.h>

#include <string>

#include "nkupdate/download_proxy.h"
#include "nkupdate/error.h"

namespace nkupdate::download {

// Points `easy` at `route`: the environment's route leaves curl's own rule, direct turns every
// proxy off, a proxy is used for every request. Returns curl's first setup error.
CURLcode configure_proxy(CURL* easy, const ProxyRoute& route);

// The error of a request that failed inside the client with `code` and the client's `text`.
// A proxy that asked for a login, or answered without opening the tunnel, is said first; a
// failure to connect carries the route's note first. No text shows the environment's proxy
// credentials.
Error transfer_error(CURL* easy, const ProxyRoute& route, CURLcode code, std::string text);

// `text` with the user part ("name:password") of every proxy address that the environment
// names replaced by "***": the client quotes a proxy address it cannot use whole.
std::string without_proxy_credentials(std::string text);

}  // namespace nkupdate::download
