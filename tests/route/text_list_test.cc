/*
 * Checks that removing an entry keeps the selection on the entry it was on, clears it when that
 * entry is removed, and throws std::out_of_range for an index outside the list.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "route/text_list.h"

namespace ravlen {
namespace {

TEST(VectorListTest, RemoveKeepsTheSelectionOnItsEntry) {
  const struct {
    int selected, removed, expected_selection;
  } cases[] = {{-1, 1, -1}, {2, 0, 1}, {2, 2, -1}, {1, 2, 1}};
  for (const auto& c : cases) {
    VectorList list({"a", "b", "c", "d"});
    list.Select(c.selected);
    list.Remove(c.removed);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Selected(), c.expected_selection) << c.selected << " " << c.removed;
  }
  VectorList list({"a"});
  EXPECT_THROW(list.Remove(1), std::out_of_range);
  EXPECT_THROW(list.Remove(-1), std::out_of_range);
}

}  // namespace
}  // namespace ravlen
