#pragma once

// How the HTTPS client trusts servers: the system's store, plus an optional extra anchor file.

#include <curl/curl.h>

#include <string>

namespace nkupdate::download {

// Points `easy` at the system trust store and, when `extra_ca_file` is not empty, adds that
// PEM file to it. `extra_ca_file` must outlive the handle. Returns curl's first setup error.
CURLcode configure_trust(CURL* easy, const std::string& extra_ca_file);

}  // namespace nkupdate::download
