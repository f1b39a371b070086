#include "fs_faults.h"

#include <stdexcept>
#include <utility>

#include "fs_fault_point.h"

namespace nkbase::fs::seam {
namespace {

thread_local InjectedFault* active = nullptr;
thread_local CallObserver* observer = nullptr;

}  // namespace

InjectedFault::InjectedFault(long nth, int err, bool persistent)
    : nth_(nth), err_(err), persistent_(persistent) {
  if (active != nullptr) throw std::logic_error("one injected fault per thread at a time");
  active = this;
}

InjectedFault::~InjectedFault() { active = nullptr; }

CallObserver::CallObserver(std::function<void()> before_each)
    : before_each_(std::move(before_each)) {
  if (observer != nullptr) throw std::logic_error("one call observer per thread at a time");
  observer = this;
}

CallObserver::~CallObserver() { observer = nullptr; }

int next_fault() noexcept {
  if (observer != nullptr && !observer->running_) {
    observer->running_ = true;
    observer->before_each_();
    observer->running_ = false;
  }
  if (active == nullptr) return 0;
  ++active->calls_;
  const bool fails =
      active->persistent_ ? active->calls_ >= active->nth_ : active->calls_ == active->nth_;
  return fails ? active->err_ : 0;
}

}  // namespace nkbase::fs::seam

namespace nkbase::fs::fault_point {

// Takes the place of the production no-op.
int injected() noexcept { return seam::next_fault(); }

}  // namespace nkbase::fs::fault_point
