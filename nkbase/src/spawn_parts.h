#pragma once

// What both process runners (process.cpp, child_process.cpp) spawn with: posix_spawn's file
// actions and attributes, each destroyed with its owner.

#include <signal.h>
#include <spawn.h>

namespace nkbase::process {

// One posix_spawn object, made by `Init` and destroyed by `Destroy` with its owner.
template <class Object, int (*Init)(Object*), int (*Destroy)(Object*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&object_) == 0; }
  ~SpawnObject() {
    if (ok_) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  Object* get() { return &object_; }
  bool ok() const { return ok_; }

 private:
  Object object_{};
  bool ok_ = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Every signal back to its default and none blocked in the child: a tool must not inherit this
// process's ignored SIGPIPE or a caller's blocked signals. 0 or posix_spawn's error number.
inline int reset_signals(posix_spawnattr_t* attributes) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(attributes, &all); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(attributes, &none); rc != 0) return rc;
  return posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace nkbase::process
