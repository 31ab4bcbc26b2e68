// A node's presence in order: the payload forms, which copy counts, and the count that
// grows across restarts of the relay, also when its record is lost.
#include <gtest/gtest.h>

#include "../messaging/queue_fixture.h"
#include "relay/presence.h"

namespace ravlen::relay {
namespace {

TEST(Presence, PayloadForms) {
  struct Case {
    const char* payload;
    bool online;
    std::uint64_t order;
  };
  const Case cases[] = {
      {"online 17", true, 17},
      {"offline 18", false, 18},
      // A relay of an earlier version: the bare words, older than any ordered copy.
      {"online", true, 0},
      {"offline", false, 0},
      // Anything else is offline, as every version reads it.
      {"online x", false, 0},
      {"online -1", false, 0},
      {"online 99999999999999999999999", false, 0},
      {"ONLINE 5", false, 5},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    const Presence presence = DecodePresence(c.payload);
    EXPECT_EQ(presence.online, c.online) << c.payload;
    EXPECT_EQ(presence.order, c.order) << c.payload;
  }
  const Presence presence{true, 41};
  EXPECT_EQ(EncodePresence(presence), "online 41");
  EXPECT_EQ(DecodePresence(EncodePresence({false, 42})).order, 42u);
}

TEST(Presence, TheNewerCopyCounts) {
  const Presence online{true, 10}, will{false, 11}, restarted{true, 12};
  EXPECT_TRUE(Newer(will, online));
  EXPECT_FALSE(Newer(online, will));  // the old "online" a bridge brings back
  EXPECT_TRUE(Newer(restarted, will));
  EXPECT_TRUE(Newer(online, online));  // the same announcement twice
  EXPECT_FALSE(Newer(DecodePresence("online"), will));
}

class PresenceOrderTest : public testing::QueueTest {
 protected:
  static constexpr const char* kRecord = "C:\\TEMP\\relay.presence";
};

TEST_F(PresenceOrderTest, GrowsAcrossConnectionsAndRestarts) {
  std::string problem;
  PresenceOrder first(kRecord);
  const std::uint64_t a = first.Reserve(&problem);
  const std::uint64_t b = first.Reserve(&problem);
  EXPECT_GE(b, a + 2) << "the last will of a's connection is a + 1";
  PresenceOrder restarted(kRecord);
  EXPECT_GE(restarted.Reserve(&problem), b + 2);
  EXPECT_EQ(problem, "");
}

TEST_F(PresenceOrderTest, ALostOrDamagedRecordCountsFromTheClock) {
  std::string problem;
  PresenceOrder before(kRecord);
  const std::uint64_t a = before.Reserve(&problem);
  for (const char* damage : {"", "garbage\r\n", "-5\r\n"}) {
    WriteFile(kRecord, damage);
    PresenceOrder after(kRecord);
    // The test's clock stands still: a fresh count starts at the clock's floor, which a
    // first count also started from.
    EXPECT_GE(after.Reserve(&problem), a) << damage;
  }
  // A record far ahead of the clock (a clock that went back) still counts up.
  WriteFile(kRecord, "4000000000000\r\n");
  PresenceOrder ahead(kRecord);
  EXPECT_EQ(ahead.Reserve(&problem), 4000000000000u);
  EXPECT_EQ(ReadFile(kRecord), "4000000000002\r\n");
}

}  // namespace
}  // namespace ravlen::relay
