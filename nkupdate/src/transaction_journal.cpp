#include "transaction_journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "nkbase/fs.h"

namespace nkupdate::transaction::journal {

Result<void> repair_tail(int fd) {
  const std::uint64_t size = NK_TRY(nkbase::fs::file_size(fd));
  if (size == 0) return {};
  const std::size_t stretch = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLineLimit));
  const std::uint64_t start = size - stretch;
  std::vector<char> tail(stretch);
  const std::size_t got =
      NK_TRY(nkbase::fs::read_at(fd, std::as_writable_bytes(std::span(tail)), start));
  if (got < stretch) return fail(Error::from_errno(EIO));  // the file shrank under us
  if (tail.back() == '\n') return {};
  auto last_feed = std::find(tail.rbegin(), tail.rend(), '\n');
  const std::uint64_t keep =
      last_feed == tail.rend() ? 0 : start + static_cast<std::uint64_t>(tail.rend() - last_feed);
  return nkbase::fs::truncate(fd, keep);
}

Result<std::optional<std::string_view>> LineReader::next() {
  line_.clear();
  while (!done_) {
    if (begin_ == end_) {
      const std::size_t n =
          NK_TRY(nkbase::fs::read_some(fd_, std::as_writable_bytes(std::span(buffer_))));
      if (n == 0) break;  // end of file; a partial line is torn
      begin_ = 0;
      end_ = n;
    }
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    const char* feed = std::find(first, last, '\n');
    const std::size_t room = kLineLimit - line_.size();  // bytes the line may still take
    if (feed != last && static_cast<std::size_t>(feed - first) + 1 <= room) {
      line_.append(first, feed);
      begin_ += static_cast<std::size_t>(feed - first) + 1;
      return std::optional<std::string_view>(line_);
    }
    const std::size_t take = std::min(static_cast<std::size_t>(last - first), room);
    line_.append(first, take);
    begin_ += take;
    if (line_.size() >= kLineLimit) break;  // the limit reached without a line feed
  }
  done_ = true;
  line_.clear();
  return std::optional<std::string_view>();
}

}  // namespace nkupdate::transaction::journal
