#pragma once

#include <string>
#include <utility>

#include "nkupdate/error.h"

namespace nkrelease {

// `result` unchanged, or its error under the file or address it concerns: "<subject>: <error>".
// A publisher reading the message must know which file to look at.
template <class T>
nkupdate::Result<T> concerning(const std::string& subject, nkupdate::Result<T> result) {
  if (!result) return nkupdate::fail(nkupdate::Error::wrap(subject, result.error()));
  return result;
}

}  // namespace nkrelease
