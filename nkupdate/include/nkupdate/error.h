#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace nkupdate {

// A failure: one message and the ordered chain of causes beneath it.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // `message` caused by `inner`: inner's message and causes follow in order.
  static Error wrap(std::string message, const Error& inner);

  // The operating system's description of `err` (strerror).
  static Error from_errno(int err);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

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
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace nkupdate

// Evaluates a Result; returns its error from the enclosing function, else yields its value.
#define NK_TRY(expr)                                                                 \
  ({                                                                                 \
    auto&& nk_try_result_ = (expr);                                                  \
    if (!nk_try_result_) return ::nkupdate::fail(std::move(nk_try_result_).error()); \
    std::move(nk_try_result_).value();                                               \
  })
