#pragma once

// Shared by the fuzz targets: the entry point's signature, a scratch directory that lives as long
// as the process, and a failed property that stops the run with a message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace nkfuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Reports a broken property and aborts, so the fuzzer keeps the input as a crash.
[[noreturn]] void broken(std::string_view what);

#define NKFUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::nkfuzz::broken("property failed: " #condition))

// A private directory under the system's temporary directory, created on first use and removed
// with everything in it when the process exits normally.
const std::string& scratch_root();

// A fresh empty directory inside scratch_root(), removed with its contents when dropped, so one
// input's files never meet the next one's.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& path() const { return path_; }
  std::string join(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Writes `bytes` to the new file `path` (mode 0600); aborts when that fails.
void write_new_file(const std::string& path, std::string_view bytes);

// Splits `text` at its first `separator`: the part before and the part after it (all of it and
// nothing when there is no separator).
std::pair<std::string_view, std::string_view> split_once(std::string_view text, char separator);

// `text` with every "$UPDATES" replaced by `updates`: records name paths inside a layout whose
// place differs per run, so seeds write the placeholder.
std::string with_updates_dir(std::string_view text, const std::string& updates);

}  // namespace nkfuzz
