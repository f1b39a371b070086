#include "nkupdate/error.h"

#include <cstring>

namespace nkupdate {

Error Error::wrap(std::string message, const Error& inner) {
  Error error(std::move(message));
  error.causes_.reserve(1 + inner.causes_.size());
  error.causes_.push_back(inner.message_);
  error.causes_.insert(error.causes_.end(), inner.causes_.begin(), inner.causes_.end());
  return error;
}

Error Error::from_errno(int err) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return Error(strerror_r(err, buffer, sizeof buffer));
#else
  if (strerror_r(err, buffer, sizeof buffer) != 0)
    return Error("Unknown error " + std::to_string(err));
  return Error(buffer);
#endif
}

std::string Error::full_text() const {
  std::string text = message_;
  for (const auto& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

}  // namespace nkupdate
