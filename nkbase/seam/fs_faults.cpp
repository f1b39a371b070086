#include "fs_faults.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "fs_fault_point.h"

namespace nkbase::fs::seam {
namespace {

thread_local InjectedFault* active = nullptr;
thread_local DiskRoom* room = nullptr;
thread_local ThreadLimit* threads = nullptr;
thread_local CallObserver* observer = nullptr;

}  // namespace

InjectedFault::InjectedFault(long nth, int err, bool persistent)
    : nth_(nth), err_(err), persistent_(persistent) {
  if (active != nullptr) throw std::logic_error("one injected fault per thread at a time");
  active = this;
}

InjectedFault::~InjectedFault() { active = nullptr; }

DiskRoom::DiskRoom(std::uint64_t bytes) : bytes_(bytes) {
  if (room != nullptr) throw std::logic_error("one disk room per thread at a time");
  room = this;
}

DiskRoom::~DiskRoom() { room = nullptr; }

ThreadLimit::ThreadLimit(long allowed) : allowed_(allowed) {
  if (threads != nullptr) throw std::logic_error("one thread limit per thread at a time");
  threads = this;
}

ThreadLimit::~ThreadLimit() { threads = nullptr; }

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
  const long call = active->calls_.fetch_add(1) + 1;
  const bool fails = active->persistent_ ? call >= active->nth_ : call == active->nth_;
  return fails ? active->err_ : 0;
}

std::size_t take_room(std::size_t wanted) noexcept {
  if (room == nullptr) return wanted;
  std::uint64_t used = room->used_.load();
  for (;;) {
    const std::uint64_t left = room->bytes_ - std::min(used, room->bytes_);
    const std::uint64_t granted = std::min<std::uint64_t>(wanted, left);
    if (room->used_.compare_exchange_weak(used, used + granted)) {
      if (granted == 0 && wanted > 0) ++room->refusals_;
      return static_cast<std::size_t>(granted);
    }
  }
}

int refuse_thread() noexcept {
  if (threads == nullptr) return 0;
  if (threads->started_.fetch_add(1) < threads->allowed_) return 0;
  --threads->started_;
  ++threads->refused_;
  return EAGAIN;
}

}  // namespace nkbase::fs::seam

namespace nkbase::fs::fault_point {

// These take the place of the production no-ops.
int injected() noexcept { return seam::next_fault(); }

std::size_t room_for(std::size_t wanted) noexcept { return seam::take_room(wanted); }

int thread_refused() noexcept { return seam::refuse_thread(); }

Inherited inherited() noexcept { return {seam::active, seam::room, seam::threads}; }

void adopt(const Inherited& state) noexcept {
  seam::active = static_cast<seam::InjectedFault*>(state.fault);
  seam::room = static_cast<seam::DiskRoom*>(state.room);
  seam::threads = static_cast<seam::ThreadLimit*>(state.threads);
}

}  // namespace nkbase::fs::fault_point
