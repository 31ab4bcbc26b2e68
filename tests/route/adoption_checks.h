// Checks shared by the tests of the local search: seeded draws for a FakeSearchHost,
// and the form that an adoption leaves the two lists in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fake_search_host.h"
#include "route/text_list.h"

namespace ravlen::testing {

using Texts = std::vector<std::string>;

// Checks an adoption: entry i is "k | label" with the label that stood at position k
// before, and position i of the list now holds that label (every label once).
inline void ExpectAdoptedForm(const Texts& before, const VectorList& points,
                              const VectorList& candidates, const std::string& what) {
  ASSERT_EQ(points.Count(), static_cast<int>(before.size())) << what;
  ASSERT_EQ(candidates.Count(), static_cast<int>(before.size())) << what;
  std::vector<int> seen(before.size(), 0);
  for (int i = 0; i < candidates.Count(); ++i) {
    const std::string& entry = candidates.items()[i];
    const std::size_t bar = entry.find(" | ");
    ASSERT_NE(bar, std::string::npos) << what << ": entry " << entry;
    const int k = std::stoi(entry.substr(0, bar));
    ASSERT_TRUE(k >= 0 && k < static_cast<int>(before.size())) << what << ": entry " << entry;
    ++seen[k];
    EXPECT_EQ(entry.substr(bar + 3), before[k]) << what << ": entry " << i;
    EXPECT_EQ(points.items()[i], before[k]) << what << ": position " << i;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(before.size()))
      << what << ": every position once";
}

}  // namespace ravlen::testing
