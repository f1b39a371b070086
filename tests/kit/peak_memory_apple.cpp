#include <sys/resource.h>

#include "kit/peak_memory.h"

namespace nktest {

// macOS counts ru_maxrss in bytes.
long peak_memory_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace nktest
