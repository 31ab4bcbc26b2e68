// The relay's status file and how --status judges it.
#include <gtest/gtest.h>

#include "relay/status_report.h"

namespace ravlen::relay {
namespace {

// The second destination name holds quotes to exercise escaping. For Win_B, 3 texts wait, the
// oldest since 5000 ms, with the last confirmation at 4000 ms.
StatusReport Sample() {
  StatusReport report;
  report.node = "Win_A";
  report.broker = "127.0.0.1:1883";
  report.started_ms = 1000;
  report.connected = true;
  report.since_ms = 2000;
  report.peers = {"Win_B", "Win C"};
  report.destinations = {{"Win_B", 3, 5000, 4000}, {"Win \"Q\"", 0, 0, 0}};
  report.written_ms = 9000;
  return report;
}

// Encoding the decoded report must give back the same text, so no field is lost or reformatted on
// the way.
TEST(StatusReport, ReadsBackWhatItWrites) {
  const std::string text = EncodeStatus(Sample());
  const std::optional<StatusReport> read = DecodeStatus(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(EncodeStatus(*read), text);
  EXPECT_EQ(read->destinations[1].node, "Win \"Q\"");
  // A file met in the middle of its rewrite is no status.
  for (std::size_t cut : {std::size_t{0}, text.size() / 2, text.size() - 1}) {
    EXPECT_FALSE(DecodeStatus(text.substr(0, cut))) << cut;
  }
  // Anything after the closing line also makes the text no status.
  EXPECT_FALSE(DecodeStatus(text + "more\n"));
  // Only a header, a connected line and an end line, with the other lines absent, is refused.
  EXPECT_FALSE(DecodeStatus("RAVLENSTATUS1\nconnected 2 0\nend\n"));
}

// A relay that is not running is judged so even with a connected report. A missing or disconnected
// report is trouble. A warn_after_ms of -1 turns off the waiting check; otherwise Win_B's 5 s wait
// is trouble at 4000 and fine at 6000.
TEST(StatusReport, Judged) {
  struct Case {
    bool running, has_report, connected;
    std::int64_t warn_after_ms;
    Health health;
  };
  const Case cases[] = {
      {false, true, true, -1, Health::kNotRunning},
      {true, false, false, -1, Health::kTrouble},
      {true, true, false, -1, Health::kTrouble},
      {true, true, true, -1, Health::kConnected},
      // The oldest text for Win_B waited 5 s at now = 10 s.
      {true, true, true, 4000, Health::kTrouble},
      {true, true, true, 6000, Health::kConnected},
  };
  for (const Case& c : cases) {
    StatusView view;
    view.running = c.running;
    if (c.has_report) {
      view.report = Sample();
      view.report->connected = c.connected;
    }
    view.now_ms = 10000;
    view.warn_after_ms = c.warn_after_ms;
    EXPECT_EQ(Judge(view), c.health) << c.running << c.has_report << c.connected << c.warn_after_ms;
  }
  // Running, report, now_ms, warn_after_ms and node, in that order.
  StatusView view{true, Sample(), 10000, -1, "Win_A"};
  EXPECT_EQ(StatusJson(view).substr(0, 48), "{\"node\":\"Win_A\",\"running\":true,\"status\":0,\"broke");
  // Quotes in a node name come out backslash-escaped inside the JSON string.
  EXPECT_NE(StatusJson(view).find("\"node\":\"Win \\\"Q\\\"\""), std::string::npos);
  EXPECT_NE(StatusText(view).find("to Win_B: 3 waiting, the oldest for 5 s, last confirmed 6 s ago"),
            std::string::npos)
      << StatusText(view);
}

}  // namespace
}  // namespace ravlen::relay
