#include "fs_fault_point.h"

// Alone in its object file: a binary that defines the seam never pulls this one in.
namespace nkbase::fs::fault_point {

int injected() noexcept { return 0; }

}  // namespace nkbase::fs::fault_point
