#include "nkbase/error.h"

#include <system_error>

namespace nkbase {

Error Error::wrap(std::string message, const Error& inner) {
  Error error(std::move(message));
  error.causes_.reserve(1 + inner.causes_.size());
  error.causes_.push_back(inner.message_);
  error.causes_.insert(error.causes_.end(), inner.causes_.begin(), inner.causes_.end());
  return error;
}

Error Error::from_errno(int err) {
  Error error(std::system_category().message(err));
  error.code_ = std::error_code(err, std::system_category());
  return error;
}

std::string Error::full_text() const {
  std::string text = message_;
  for (const auto& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

}  // namespace nkbase
