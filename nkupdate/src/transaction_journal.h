#pragma once

// Line framing of "journal.jsonl": complete lines end in a line feed and are at most
// kLineLimit bytes long with it.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nkupdate/error.h"

namespace nkupdate::transaction::journal {

inline constexpr std::size_t kLineLimit = 262144;
inline constexpr std::size_t kReadBuffer = 8192;

// Cuts a torn last line off the open journal: back to just after the last line feed within the
// final kLineLimit bytes, or to length zero when that stretch holds none. The system's error on
// failure.
Result<void> repair_tail(int fd);

// Reads complete lines from an open file through a kReadBuffer buffer, holding at most one line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next complete line without its line feed, valid until the next call; nullopt at the
  // end of the file, at a torn last line and at a line reaching kLineLimit without a line feed.
  // The system's error when a read fails.
  Result<std::optional<std::string_view>> next();

 private:
  int fd_;
  std::array<char, kReadBuffer> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string line_;
  bool done_ = false;
};

}  // namespace nkupdate::transaction::journal
