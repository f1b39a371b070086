#pragma once

// Lexical path handling shared by the store and the transaction checks. Nothing here touches the
// file system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nkbase::paths {

// The components of `path`: "/" for a leading root, then every segment that is neither empty
// nor "."; ".." is kept as a component.
std::vector<std::string_view> components(std::string_view path);

// `path` without its last component, trailing separators dropped (the root stays "/"). Empty
// for a relative single name; nullopt when `path` is empty or the root alone.
std::optional<std::string> parent(std::string_view path);

// `base` followed by `name`, with one separator between them; `name` itself when it is absolute
// or `base` is empty.
std::string join(std::string_view base, std::string_view name);

// Component-wise equality: repeated separators, "." segments and a trailing separator are
// ignored.
bool same(std::string_view a, std::string_view b);

// True when `ancestor`'s components are a leading run of `path`'s (equal paths included).
bool is_same_or_ancestor(std::string_view ancestor, std::string_view path);

}  // namespace nkbase::paths
