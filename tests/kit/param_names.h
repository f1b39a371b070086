#pragma once

// Names for rows of parameterised tables, so a failing row says which one it is.

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace nktest {

// "<index>_<text>" with every character other than a letter or a digit turned into '_'.
inline std::string row_name(std::size_t index, const std::string& text) {
  std::string name = std::to_string(index) + "_";
  for (unsigned char c : text) name += std::isalnum(c) ? static_cast<char>(c) : '_';
  return name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P over rows that have a `what` member.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return row_name(info.index, info.param.what);
  }
};

}  // namespace nktest
