#include "kit/lock_holder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "nkupdate/store.h"

namespace nktest {

LockHolder::LockHolder(const std::string& path) {
  int ready[2], release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    auto held = nkupdate::store::lock(path);
    char status = held ? 'L' : 'E';
    (void)!::write(ready[1], &status, 1);
    char go;
    (void)!::read(release[0], &go, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char status = 0;
  locked_ = ::read(ready[0], &status, 1) == 1 && status == 'L';
  ::close(ready[0]);
}

void LockHolder::let_go() {
  if (pid_ <= 0) return;
  ::close(release_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace nktest
