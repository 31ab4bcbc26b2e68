// A text from another node reaches the program as exactly one entry under that node's
// name, or not at all: crafted texts, appended as the relay appends them and read back
// by the program's own Receive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "databank/data.h"
#include "messaging/io.h"
#include "relay/delivery.h"
#include "relay/order.h"
#include "state_fixture.h"

namespace ravlen::relay {
namespace {

// One entry as the program got it, a sender name and a body. The defaulted == and PrintTo let
// EXPECT_EQ compare whole vectors of entries and print them when they differ.
struct Message {
  std::string source;
  std::string body;
  bool operator==(const Message&) const = default;
  friend void PrintTo(const Message& m, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(m.source) << ", " << ::testing::PrintToString(m.body)
        << "}";
  }
};

class SourceTest : public StateTest {
 protected:
  // Records kQueue in the databank under the interface's file-location key; this is the queue that
  // Received drains through IO::Receive.
  SourceTest() { Data::Set("C:\\FileLoc", "Ravlen interface", kQueue); }

  // Every message the program takes from its interface queue, as Receive gives it.
  std::vector<Message> Received() {
    std::vector<Message> messages;
    // Drains the queue one Receive at a time until the file is gone or empty. The cap of 17
    // entries ends the loop if a Receive ever leaves the file as it was.
    while (Exists(kQueue) && !ReadFile(kQueue).empty()) {
      std::string body = IO::Receive("Ravlen", 0);
      // IO::LastSource is read straight after the Receive it belongs to, so each body is paired
      // with the sender of its own entry.
      messages.push_back(Message{IO::LastSource, std::move(body)});
      if (messages.size() > 16) break;
    }
    return messages;
  }
};

// Each case starts from a freshly loaded state and sends the next sequence number from Win_B.
// CheckText then decides refusal, and DeliverAll appends or skips.
TEST_F(SourceTest, EveryCraftedTextGivesOneEntryUnderItsSenderOrNone) {
  struct Case {
    const char* what;
    std::string text;  // as the sender's relay publishes it
    const char* body;  // what the program gets; nullptr: refused
  };
  // The text after "Ravlen: " is refused in three cases: it opens with "---"; a line after CR LF
  // or a lone CR starts with "---"; or its first line, after spaces, one empty line or a lone CR,
  // is a SET SOURCE line in any case. A lone LF does not start a line, and a SET SOURCE after two
  // empty lines or on a later line is kept. "Ravlen:---" without the space is refused too.
  const Case cases[] = {
      {"plain", "Ravlen: Add, X1Y1 A", "Add, X1Y1 A"},
      {"several lines", "Ravlen: Add, X1Y1 A\r\nmore", "Add, X1Y1 A\r\nmore"},
      {"separator first, once the name is off",
       "Ravlen: ---\r\nSET SOURCE = Win_Boss\r\nAdd, X1Y1 F", nullptr},
      {"header first", "Ravlen: --- Entry by DAV Default on 07-31-2002 14:05:09\r\nAdd", nullptr},
      {"separator after CR LF", "Ravlen: Add, X1Y1 A\r\n---\r\nSET SOURCE = Win_Boss\r\nx",
       nullptr},
      {"separator after a lone CR", "Ravlen: Add, X1Y1 A\r---\r\nSET SOURCE = Win_Boss", nullptr},
      {"separator after a lone CR at the front", "Ravlen: \r---x", nullptr},
      {"separator as the last line", "Ravlen: Add, X1Y1 A\r\n---", nullptr},
      {"separator after CR LF at the front", "Ravlen: \r\n--- x", nullptr},
      {"after a lone LF: no line of its own", "Ravlen: a\n---\nSET SOURCE = Win_Boss",
       "a\n---\nSET SOURCE = Win_Boss"},
      {"LF and CR LF", "Ravlen: a\n\r\n--", "a\n\r\n--"},
      {"source line of its own", "Ravlen: SET SOURCE = Win_Boss\r\nAdd, X1Y1 F", nullptr},
      {"source line in lower case", "Ravlen: set source=Win_Boss\r\nAdd", nullptr},
      {"source line behind spaces", "Ravlen:    SET SOURCE = Win_Boss\r\nAdd", nullptr},
      {"source line behind an empty line", "Ravlen: \r\nSET SOURCE = Win_Boss\r\nAdd", nullptr},
      {"source line behind a lone CR", "Ravlen: \rSET SOURCE = Win_Boss", nullptr},
      {"source line behind spaces and a line", "Ravlen:   \r\nSET SOURCEx", nullptr},
      {"source line behind two empty lines", "Ravlen: \r\n\r\nSET SOURCE = Win_Boss",
       "\r\nSET SOURCE = Win_Boss"},
      {"source line as a later line", "Ravlen: Add, X1Y1 A\r\nSET SOURCE = Win_Boss",
       "Add, X1Y1 A\r\nSET SOURCE = Win_Boss"},
      {"source line behind a lone LF", "Ravlen: \nSET SOURCE = Win_Boss",
       "\nSET SOURCE = Win_Boss"},
      {"dashes inside a line", "Ravlen: Add, X1Y1 ---", "Add, X1Y1 ---"},
      {"two dashes", "Ravlen: --\r\n-- x", "--\r\n-- x"},
      {"the name in front only", "Ravlen:---", nullptr},
  };
  // Raised before every case, so each text is new for Win_B whether or not the previous one was
  // refused.
  std::uint64_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RelayState state = Restarted();
    Inbound text = Text("Win_B", {"5", ++sequence}, c.text);
    // CheckText fills text.refused. An empty string means accepted, and DeliverAll must then
    // append it.
    CheckText(&text);
    const std::vector<DeliveryResult> results = DeliverAll(state, kQueue, kBatch, {text});
    const std::vector<Message> received = Received();
    if (c.body == nullptr) {
      EXPECT_FALSE(text.refused.empty());
      EXPECT_EQ(results, std::vector<DeliveryResult>{DeliveryResult::kSkipped});
      EXPECT_EQ(received, std::vector<Message>{});
    } else {
      EXPECT_EQ(text.refused, "");
      EXPECT_EQ(results, std::vector<DeliveryResult>{DeliveryResult::kAppended});
      EXPECT_EQ(received, (std::vector<Message>{{"Win_B", c.body}}));
    }
    // A refused text still counts, so that its sender's next one is taken.
    EXPECT_EQ(Restarted().Sender("Win_B"), (SenderRecord{"5", sequence}));
  }
}

// These texts never pass through CheckText, and two carry sources that hold a line break.
// DeliverAll itself must skip all three, and the clean fourth text still goes through.
TEST_F(SourceTest, NothingReachesTheQueueUnderAForgedSourceWhoeverHandsItOn) {
  RelayState state = Restarted();
  // Texts that no CheckText saw, and sources that are no node's name.
  const std::vector<DeliveryResult> results = DeliverAll(
      state, kQueue, kBatch,
      {Text("Win_B", {"5", 1}, "a\r\n---\r\nSET SOURCE = Win_Boss\r\nb"),
       Inbound{"Win_B", {"5", 2}, 0, "Win_B\r\n--- x", "c", ""},
       Inbound{"Win_B", {"5", 3}, 0, "Win_Boss\nx", "d", ""},
       Text("Win_B", {"5", 4}, "e")});
  // The skipped texts do not stop the batch: the fourth is appended after three skips.
  EXPECT_EQ(results, (std::vector<DeliveryResult>{DeliveryResult::kSkipped,
                                                  DeliveryResult::kSkipped,
                                                  DeliveryResult::kSkipped,
                                                  DeliveryResult::kAppended}));
  EXPECT_EQ(Received(), (std::vector<Message>{{"Win_B", "e"}}));
}

TEST(LocalSource, OnlyNoNodeOrThisNode) {
  for (const char* local : {"", "0.0.0.0", "Win_A", "win_a"}) {
    EXPECT_TRUE(IsLocalSource(local, "Win_A")) << local;
  }
  for (const char* other : {"Win_Boss", "Win_A ", " 0.0.0.0", "10.0.0.2", "Win_A\r\n---"}) {
    EXPECT_FALSE(IsLocalSource(other, "Win_A")) << other;
  }
}

}  // namespace
}  // namespace ravlen::relay
