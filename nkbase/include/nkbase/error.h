#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace nkbase {

// A failure: one message, the ordered chain of causes beneath it and, for a failed system call,
// its error code.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // `message` caused by `inner`: inner's message and causes follow in order. The result is a
  // failure of its own, so it carries no system error code.
  static Error wrap(std::string message, const Error& inner);

  // The operating system's description of `err` (strerror), carrying `err` as its code.
  static Error from_errno(int err);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  // The system error code; empty unless made by from_errno.
  const std::error_code& code() const { return code_; }

  // Appends one cause at the end of the chain.
  Error& add_cause(std::string cause) {
    causes_.push_back(std::move(cause));
    return *this;
  }

  // The message followed by ": " and each cause in order.
  std::string full_text() const;

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace nkbase

// Evaluates a Result; returns its error from the enclosing function, else yields its value.
#define NK_TRY(expr)                                                               \
  ({                                                                               \
    auto&& nk_try_result_ = (expr);                                                \
    if (!nk_try_result_) return ::nkbase::fail(std::move(nk_try_result_).error()); \
    std::move(nk_try_result_).value();                                             \
  })
