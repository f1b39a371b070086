#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "nkbase/fs.h"
#include "nkbase/scratch_dir.h"

namespace nkfuzz {
namespace {

// Removed at a normal exit; a crash leaves it for the reproducer's owner.
nkbase::ScratchDir make_scratch_root() {
  auto dir = nkbase::ScratchDir::create("nkfuzz");
  if (!dir) broken("cannot create the scratch directory");
  return std::move(*dir);
}

}  // namespace

void broken(std::string_view what) {
  std::fprintf(stderr, "nkfuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

const std::string& scratch_root() {
  static const nkbase::ScratchDir root = make_scratch_root();
  return root.path();
}

Workspace::Workspace() {
  std::string pattern = scratch_root() + "/input-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) broken("cannot create a workspace");
  path_ = std::move(pattern);
}

Workspace::~Workspace() {
  if (!nkbase::fs::remove_tree(path_)) broken("cannot remove a workspace");
}

void write_new_file(const std::string& path, std::string_view bytes) {
  auto file = nkbase::fs::Fd::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) broken("cannot create " + path);
  if (!nkbase::fs::write_all(file->get(), std::as_bytes(std::span(bytes.data(), bytes.size()))))
    broken("cannot write " + path);
}

std::pair<std::string_view, std::string_view> split_once(std::string_view text, char separator) {
  auto at = text.find(separator);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::string with_updates_dir(std::string_view text, const std::string& updates) {
  constexpr std::string_view kPlaceholder = "$UPDATES";
  std::string out;
  out.reserve(text.size());
  for (auto at = text.find(kPlaceholder); at != std::string_view::npos;
       at = text.find(kPlaceholder)) {
    out.append(text.substr(0, at)).append(updates);
    text.remove_prefix(at + kPlaceholder.size());
  }
  out.append(text);
  return out;
}

}  // namespace nkfuzz
