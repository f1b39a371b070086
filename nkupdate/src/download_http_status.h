#pragma once

#include <string>

namespace nkupdate::http {

// "{code} {reason}", e.g. "404 Not Found"; "<unknown status code>" takes the place of a
// reason phrase the HTTP registry does not define.
std::string status_text(long code);

}  // namespace nkupdate::http
