#include "nkbase/fs.h"

namespace nkbase::fs {

// macOS has no call that starts write-back of a range without waiting for it: fsync and
// F_FULLFSYNC both wait, and the unified buffer cache decides on its own when dirty pages go
// out. Waiting here would slow the transfer down, so the full flush at the end does it all.
Result<void> start_writeback(int, std::uint64_t, std::uint64_t) { return {}; }

}  // namespace nkbase::fs
