#pragma once

// Matchers for the library's result values.

#include <gmock/gmock.h>

#include <string>

#include "nkupdate/error.h"

namespace nktest {

// A failed Result whose error's full text (message, then ": " and each cause) is exactly
// `text`. On mismatch it shows the success or the text it held instead.
MATCHER_P(FailsWith, text, "fails with \"" + std::string(text) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  const std::string full = arg.error().full_text();
  *result_listener << "failed with \"" << full << "\"";
  return full == std::string(text);
}

// A successful Result; on failure it shows the error's full text.
MATCHER(Succeeds, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "failed with \"" << arg.error().full_text() << "\"";
  return false;
}

}  // namespace nktest
