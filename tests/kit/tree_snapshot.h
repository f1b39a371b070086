#pragma once

// What a directory tree holds, to tell whether a command changed it at all.

#include <map>
#include <string>

namespace nktest {

// Every entry at and below `dir`, without following links, by its path relative to `dir` ("."
// for `dir` itself): "dir", "file <size> <sha256>", "link <target>" or "other". A missing `dir`
// gives the one entry "." -> "absent".
std::map<std::string, std::string> tree_snapshot(const std::string& dir);

}  // namespace nktest
