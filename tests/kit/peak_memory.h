#pragma once

namespace nktest {

// The largest resident size this process has had so far, in KiB.
long peak_memory_kib();

}  // namespace nktest
