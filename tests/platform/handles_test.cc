// The handle table.
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace ravlen::platform {
namespace {

// Numbers start at 1 and the lowest free number is always taken first; NextHandle only peeks. The
// test needs no file of the program to be open, hence the first assert.
TEST(HandlesTest, LowestFreeNumberFromOne) {
  ASSERT_EQ(NextHandle(), 1) << "no file of this test program is open";
  std::vector<HandleLease> leases(3);
  EXPECT_EQ(leases[0].number(), 1);
  EXPECT_EQ(leases[1].number(), 2);
  EXPECT_EQ(leases[2].number(), 3);
  EXPECT_EQ(NextHandle(), 4);
  EXPECT_EQ(NextHandle(), 4) << "peeking takes nothing";
  leases[1].Release();
  EXPECT_EQ(leases[1].number(), 0);
  // Freeing 2 while 1 and 3 are still held makes 2 the lowest free number again.
  EXPECT_EQ(NextHandle(), 2);
  HandleLease again;
  EXPECT_EQ(again.number(), 2);
  leases[0].Release();
  leases[0].Release();  // twice is harmless
  EXPECT_EQ(NextHandle(), 1);
}

TEST(HandlesTest, MovingKeepsOneHolder) {
  HandleLease first;
  EXPECT_EQ(first.number(), 1);
  HandleLease moved(std::move(first));
  EXPECT_EQ(moved.number(), 1);
  EXPECT_EQ(first.number(), 0);
  EXPECT_EQ(NextHandle(), 2);
  HandleLease other;
  // The move assignment gives back the 2 that other held, then holds the 1 that moved had.
  other = std::move(moved);  // frees 2, takes over 1
  EXPECT_EQ(other.number(), 1);
  EXPECT_EQ(NextHandle(), 2);
  {
    HandleLease scoped;
    EXPECT_EQ(scoped.number(), 2);
  }
  // scoped's destructor gave back 2 at the end of the block.
  EXPECT_EQ(NextHandle(), 2);
  other.Release();
  EXPECT_EQ(NextHandle(), 1);
}

}  // namespace
}  // namespace ravlen::platform
