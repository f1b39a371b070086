#pragma once

#include <optional>

#include "nkupdate/error.h"

namespace installer {

// How a run ended: installed, cancelled by the user, or failed with an error.
class InstallOutcome {
 public:
  enum class Kind { installed, cancelled, failed };

  static InstallOutcome installed() { return InstallOutcome(Kind::installed, std::nullopt); }
  static InstallOutcome cancelled() { return InstallOutcome(Kind::cancelled, std::nullopt); }
  static InstallOutcome failed(nkupdate::Error error) {
    return InstallOutcome(Kind::failed, std::move(error));
  }

  Kind kind() const { return kind_; }
  // Only for a failed outcome.
  const nkupdate::Error& error() const { return *error_; }

 private:
  InstallOutcome(Kind kind, std::optional<nkupdate::Error> error)
      : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  std::optional<nkupdate::Error> error_;
};

}  // namespace installer
