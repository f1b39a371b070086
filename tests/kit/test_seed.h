#pragma once

// The seed of a randomised test, so that a failing run can be replayed.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace nktest {

// NK_TEST_SEED when it is set, else a fresh seed. A value that is not a decimal seed fails the
// test instead of quietly running another sequence than the one asked for.
inline unsigned test_seed() {
  const char* given = std::getenv("NK_TEST_SEED");
  if (given == nullptr) return std::random_device{}();
  const std::string_view text(given);
  unsigned seed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    ADD_FAILURE() << "NK_TEST_SEED is not a seed: \"" << text << "\"";
  return seed;
}

// The trace line a failure prints, with the command line that replays it.
inline std::string seed_trace(unsigned seed) {
  return "seed " + std::to_string(seed) + " (replay with NK_TEST_SEED=" + std::to_string(seed) +
         ")";
}

}  // namespace nktest
