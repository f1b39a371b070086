#include "nkbase/paths.h"

#include <algorithm>

namespace nkbase::paths {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> result;
  std::size_t i = 0;
  if (path.starts_with('/')) {
    result.push_back("/");
    i = 1;
  }
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(i, end - i);
    if (!segment.empty() && segment != ".") result.push_back(segment);
    i = end + 1;
  }
  return result;
}

std::optional<std::string> parent(std::string_view path) {
  auto parts = components(path);
  if (parts.empty() || (parts.size() == 1 && parts.front() == "/")) return std::nullopt;
  // The parent ends where the last component's text begins; components are views into `path`.
  std::string_view last = parts.back();
  std::string_view head = path.substr(0, static_cast<std::size_t>(last.data() - path.data()));
  while (head.size() > 1 && head.ends_with('/')) head.remove_suffix(1);
  while (head.size() > 2 && head.ends_with("/.")) {
    head.remove_suffix(2);
    while (head.size() > 1 && head.ends_with('/')) head.remove_suffix(1);
  }
  return std::string(head);
}

std::string join(std::string_view base, std::string_view name) {
  if (base.empty() || name.starts_with('/')) return std::string(name);
  std::string result(base);
  if (!result.ends_with('/')) result += '/';
  result += name;
  return result;
}

bool same(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool is_same_or_ancestor(std::string_view ancestor, std::string_view path) {
  auto a = components(ancestor);
  auto p = components(path);
  return a.size() <= p.size() && std::equal(a.begin(), a.end(), p.begin());
}

}  // namespace nkbase::paths
