#pragma once

#include <string>

#include "nkupdate/error.h"
#include "nkupdate/manifest.h"
#include "nkupdate/progress.h"

namespace nkupdate::archive {

struct UnpackOptions {
  // Entries inflated and written at once, each by a thread of its own that the call joins
  // before it returns; 0: one per core. With 1 the calling thread writes them one after
  // another and no thread is started. Fewer when their fixed buffers would pass the memory
  // bound, and when the system will not start as many threads (down to the calling thread
  // alone, which is no error). Whatever the number, the outcome and the error reported are the
  // same, and so are the bytes written: never past an entry's declared size.
  unsigned workers = 0;
};

// Unpacks the package's "payload/" tree into `destination`, which must not exist yet, checking
// every entry's name, type and size against fixed rules and `release.unpacked_size`; files get
// mode 0755 or 0644, each file and then the destination are flushed to stable storage. Fails
// with the first broken rule's message, the system's or the ZIP reader's error. On a failure
// after the destination was created (exclusively, mode 0700) it is removed whole; an existing
// destination is never touched ("暂存目录已存在"). Reports the unpack phase through `progress`:
// bytes and files written, on the calling thread. When several entries fail, the error is that
// of the first of them in the package's order. A stop request (nkbase::stop) ends it between
// buffers with nkbase::stop::stopped(), the destination removed. No exception leaves it: one met
// on the way is a failure with the exception's text.
Result<void> unpack(const std::string& package, const std::string& destination,
                    const manifest::Release& release, const progress::Callback& progress = {},
                    const UnpackOptions& options = {});

}  // namespace nkupdate::archive
