#include <sys/resource.h>

#include "kit/peak_memory.h"

namespace nktest {

// Linux counts ru_maxrss in KiB.
long peak_memory_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace nktest
