// The relay's parts that need no broker: reading PO entries, the payload form, the
// settings, the record that makes a restart neither lose nor repeat a message, the
// order-keeping removal and the node files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../messaging/queue_fixture.h"
#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/queue_text.h"
#include "relay/delivery.h"
#include "relay/node_files.h"
#include "relay/order.h"
#include "relay/ordered_take.h"
#include "relay/relay_state.h"
#include "relay/settings.h"
#include "relay/wire.h"

namespace ravlen::relay {
namespace {

using testing::EntryBytes;
using testing::QueueTest;

TEST(ParseOrder, ReadsEveryKindOfEntry) {
  struct Case {
    const char* entry;
    OrderKind kind;
    const char* source;
    const char* destination;
    const char* text;
  };
  const Case cases[] = {
      {"SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X1Y2 A\r\n", OrderKind::kSendTo,
       "0.0.0.0", "Win_B", "Ravlen: Add, X1Y2 A"},
      {"SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] User: a\r\nb\r\n\r\n", OrderKind::kSendTo,
       "0.0.0.0", "Win_B", "User: a\r\nb\r\n"},
      {"SENDTO [Win_B] Ravlen: ?\r\n", OrderKind::kSendTo, "0.0.0.0", "Win_B", "Ravlen: ?"},
      {"SET SOURCE = 10.0.0.2\r\nSENDTO [Win_B]Ravlen: x\r\n", OrderKind::kSendTo, "10.0.0.2",
       "Win_B", "Ravlen: x"},
      {"SET SOURCE = 0.0.0.0\r\nDO Ravlen: Select, A\r\n", OrderKind::kDoRavlen, "0.0.0.0", "",
       "Select, A"},
      {"SET SOURCE = 0.0.0.0\r\nDO Shell: Send ID\r\n", OrderKind::kOther, "0.0.0.0", "", ""},
      {"SET SOURCE = 0.0.0.0\r\nDO User:!!\r\n", OrderKind::kOther, "0.0.0.0", "", ""},
      {"hello\r\n", OrderKind::kOther, "0.0.0.0", "", ""},
      {"SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B Ravlen: x\r\n", OrderKind::kMalformed, "0.0.0.0",
       "", ""},
      {"SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B\r\n] Ravlen: x\r\n", OrderKind::kMalformed,
       "0.0.0.0", "", ""},
      {"SET SOURCE = 0.0.0.0\r\nSENDTO [] Ravlen: x\r\n", OrderKind::kMalformed, "0.0.0.0", "",
       ""},
      {"SET SOURCE = 0.0.0.0\r\nSENDTO [0.0.0.0 ] Ravlen: x\r\n", OrderKind::kMalformed,
       "0.0.0.0", "0.0.0.0 ", ""},
      {"SET SOURCE = 0.0.0.0\r\nSENDTO [../x] Ravlen: x\r\n", OrderKind::kMalformed, "0.0.0.0",
       "../x", ""},
  };
  for (const Case& c : cases) {
    const Order order = ParseOrder(c.entry);
    EXPECT_EQ(order.kind, c.kind) << c.entry;
    EXPECT_EQ(order.source, c.source) << c.entry;
    if (c.kind == OrderKind::kSendTo || c.kind == OrderKind::kMalformed) {
      EXPECT_EQ(order.destination, c.destination) << c.entry;
    }
    if (c.kind == OrderKind::kSendTo || c.kind == OrderKind::kDoRavlen) {
      EXPECT_EQ(order.text, c.text) << c.entry;
    }
  }
}

TEST(NodeNames, OnlyNamesThatAFileATopicAndASendtoLineCanCarry) {
  for (const char* good : {"Win_B", "grp_all", "0.0.0.0", "Win_host-1.example.org", "Win B"}) {
    EXPECT_TRUE(IsValidNodeName(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a+b", "a#b", "a]b", "a[b", "a=b",
                          "a;b", "a:b", "a*b", "a\rb", "a\nb", " Win", "Win "}) {
    EXPECT_FALSE(IsValidNodeName(bad)) << bad;
  }
  EXPECT_FALSE(IsValidNodeName(std::string(129, 'a')));
  EXPECT_TRUE(HoldsSeparatorLine("a\r\n--- b"));
  EXPECT_FALSE(HoldsSeparatorLine("a --- b\r\nc"));
}

TEST(Wire, PayloadsAndTopicsReadBackAndForeignOnesAreRefused) {
  const Envelope envelope{MessageId{"20261213", 42}, "Ravlen: Add, X1Y2 A\r\nmore"};
  std::optional<Envelope> back = DecodePayload(EncodePayload(envelope));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, envelope.id);
  EXPECT_EQ(back->text, envelope.text);
  for (const char* foreign : {"", "hello", "RAVLEN1 1\nx", "RAVLEN1 a 1\nx", "RAVLEN1 1 -1\nx",
                              "RAVLEN1 1 2", "RAVLEN1 1 99999999999999999999999\nx"}) {
    EXPECT_FALSE(DecodePayload(foreign)) << foreign;
  }
  EXPECT_EQ(SenderOfTopic(MessageTopic("Win_B", "Win_A"), "Win_B"), "Win_A");
  EXPECT_FALSE(SenderOfTopic(MessageTopic("Win_C", "Win_A"), "Win_B"));
  EXPECT_FALSE(SenderOfTopic("ravlen/to/Win_B/from/a/b", "Win_B"));
  EXPECT_EQ(NodeOfPresenceTopic(PresenceTopic("Win_A")), "Win_A");
  EXPECT_FALSE(NodeOfPresenceTopic("ravlen/presence/"));
}

class SettingsTest : public QueueTest {
 protected:
  bool Load(std::map<std::string, std::string> variables, Settings* settings,
            std::vector<std::string>* problems) {
    return LoadSettings([&](const char* name) { return variables[name]; }, "box", settings,
                        problems);
  }
};

TEST_F(SettingsTest, EnvironmentWinsOverTheDatabankWhichWinsOverTheDefaults) {
  Settings settings;
  std::vector<std::string> problems;
  ASSERT_TRUE(Load({}, &settings, &problems));
  EXPECT_EQ(settings.host, "127.0.0.1");
  EXPECT_EQ(settings.port, 1883);
  EXPECT_EQ(settings.node, "Win_box");
  EXPECT_EQ(settings.ca_file, "");

  Data::Set("C:\\FileLoc", kSettingsKey, "C:\\TEMP\\relay.cfg");
  Data::Set("C:\\TEMP\\relay.cfg", "Broker host", "broker.example.org");
  Data::Set("C:\\TEMP\\relay.cfg", "CA file", "/etc/ssl/ca.pem");
  Data::Set("C:\\TEMP\\relay.cfg", "Password", "from-file");
  Data::Set("C:\\TEMP\\relay.cfg", "Node name", "Win_Desk");
  settings = Settings{};
  ASSERT_TRUE(Load({{"RAVLEN_RELAY_PASSWORD", "from-env"}, {"RAVLEN_RELAY_USER", "u"}},
                   &settings, &problems));
  EXPECT_EQ(settings.databank, "C:\\TEMP\\relay.cfg");
  EXPECT_EQ(settings.host, "broker.example.org");
  EXPECT_EQ(settings.port, 8883) << "TLS's port once a CA file is named";
  EXPECT_EQ(settings.ca_file, "/etc/ssl/ca.pem");
  EXPECT_EQ(settings.user, "u");
  EXPECT_EQ(settings.password, "from-env");
  EXPECT_EQ(settings.node, "Win_Desk");
}

TEST_F(SettingsTest, TheUserIsTheNodeUnlessNamedAndADatabankPasswordMustBePrivate) {
  Settings settings;
  std::vector<std::string> problems;
  ASSERT_TRUE(Load({{"RAVLEN_RELAY_NODE", "Win_A"}}, &settings, &problems));
  EXPECT_EQ(settings.user, "Win_A") << "the broker's user for the node";
  EXPECT_EQ(settings.password, "");

  Data::Set("C:\\FileLoc", kSettingsKey, "C:\\TEMP\\relay.cfg");
  Data::Set("C:\\TEMP\\relay.cfg", "Node name", "Win_Desk");
  Data::Set("C:\\TEMP\\relay.cfg", "Password", "s3cret-in-file");
  const std::string host = Host("C:\\TEMP\\relay.cfg");
  const struct {
    std::filesystem::perms perms;
    bool taken;
  } cases[] = {
      {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, true},
      {std::filesystem::perms::owner_read, true},
      {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
           std::filesystem::perms::group_read, false},
      {std::filesystem::perms::owner_read | std::filesystem::perms::others_read, false},
      {std::filesystem::perms::owner_read | std::filesystem::perms::others_write, false},
  };
  for (const auto& c : cases) {
    std::filesystem::permissions(host, c.perms);
    settings = Settings{};
    problems.clear();
    EXPECT_EQ(Load({}, &settings, &problems), c.taken) << static_cast<int>(c.perms);
    EXPECT_EQ(settings.user, "Win_Desk");
    EXPECT_EQ(settings.password, c.taken ? "s3cret-in-file" : "");
    ASSERT_EQ(problems.size(), c.taken ? 0u : 1u);
    if (c.taken) continue;
    EXPECT_NE(problems[0].find("open to others than its owner"), std::string::npos);
    EXPECT_NE(problems[0].find("chmod 600 " + host), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].find("s3cret"), std::string::npos) << "never the password";
    // The environment's password needs no private databank.
    settings = Settings{};
    problems.clear();
    EXPECT_TRUE(Load({{"RAVLEN_RELAY_PASSWORD", "from-env"}}, &settings, &problems));
    EXPECT_EQ(settings.password, "from-env");
  }
}

TEST_F(SettingsTest, UnusablePortsAndNodeNamesAreRefusedWithTheirReason) {
  for (const char* port : {"0", "65536", "18x", "-1"}) {
    Settings settings;
    std::vector<std::string> problems;
    EXPECT_FALSE(Load({{"RAVLEN_RELAY_PORT", port}}, &settings, &problems)) << port;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(port), std::string::npos) << problems[0];
  }
  Settings settings;
  std::vector<std::string> problems;
  EXPECT_FALSE(Load({{"RAVLEN_RELAY_NODE", "Win/B"}}, &settings, &problems));
  EXPECT_NE(HelpText().find("RAVLEN_RELAY_PASSWORD"), std::string::npos);
}

class StateTest : public QueueTest {
 protected:
  static constexpr const char* kQueue = "C:\\TEMP\\in.POF";
  static constexpr const char* kStateBank = "C:\\TEMP\\relay.state";
  QueueMark Mark() { return MarkOf(platform::Current().Stamp(kQueue)); }
  // The state as a fresh start of the relay reads it.
  RelayState Restarted() {
    RelayState state(kStateBank);
    state.Load();
    return state;
  }
};

TEST_F(StateTest, TheSameTopEntriesKeepTheirIdsAcrossARestartAndLaterOnesGetTheNext) {
  using Ids = std::vector<std::uint64_t>;
  auto sequences = [](const std::optional<std::vector<MessageId>>& ids) {
    Ids numbers;
    for (const MessageId& id : *ids) numbers.push_back(id.sequence);
    return numbers;
  };
  WriteFile(kQueue, EntryBytes("a") + EntryBytes("a") + EntryBytes("b"));
  RelayState state = Restarted();
  const auto first = state.IdsForTop({"a\r\n", "a\r\n"}, Mark());
  EXPECT_EQ(sequences(first), (Ids{1, 2}));
  EXPECT_EQ(sequences(Restarted().IdsForTop({"a\r\n", "a\r\n", "b\r\n"}, Mark())),
            (Ids{1, 2, 3}))
      << "published again: same ids, and the next one for the entry behind them";
  EXPECT_EQ(sequences(Restarted().IdsForTop({"a\r\n", "b\r\n"}, Mark())), (Ids{1, 4}))
      << "the second entry is another than recorded: it and all after it are new";
  RelayState again = Restarted();
  again.IdsForTop({"a\r\n", "a\r\n"}, Mark());
  ASSERT_TRUE(TakeTopEntriesInOrder(kQueue, 2, "C:\\TEMP\\take"));
  again.TookTop();
  EXPECT_EQ(sequences(Restarted().IdsForTop({"b\r\n"}, Mark())), (Ids{6}))
      << "the queue file was replaced: new numbers";
  EXPECT_EQ(first->front().epoch, Restarted().Epoch());
}

// A batch of three messages from Win_B (ids 7, 8, 9) cut short at every point, with
// and without the program taking entries before the relay starts again.
TEST_F(StateTest, ABatchCutShortIsSettledFromTheInterfaceQueue) {
  struct Case {
    const char* what;
    std::size_t appended;  // how many appends happened before the stop
    std::size_t taken;     // entries the program took before the restart
    Recovery expected;
    std::uint64_t delivered_up_to;
  };
  const Case cases[] = {
      {"stopped before the first append", 0, 0, Recovery::kNotAppended, 6},
      {"stopped after one append", 1, 0, Recovery::kAppended, 7},
      {"stopped after all three", 3, 0, Recovery::kAppended, 9},
      {"two appended, the program took the older entry and the first", 2, 2,
       Recovery::kAppended, 8},
      {"all appended and taken by the program", 3, 4, Recovery::kAssumedAppended, 9},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Host(kStateBank));
    WriteFile(kQueue, EntryBytes("SET SOURCE = Win_C\r\nold"));
    {
      RelayState state = Restarted();
      std::vector<Inbound> before{{"Win_B", MessageId{"1", 6}, "Win_B", "earlier"}};
      ASSERT_EQ(DeliverAll(state, "C:\\TEMP\\other.POF", before).front(),
                DeliveryResult::kAppended);
      std::vector<RelayState::Delivery> batch;
      std::vector<std::string> entries;
      for (std::uint64_t n : {7, 8, 9}) {
        entries.push_back(File::WrapSource("Win_B", "Add, X1Y1 P" + std::to_string(n)));
        batch.push_back({"Win_B", MessageId{"1", n}, File::CloseEveryLine(entries.back() + "\r\n")});
      }
      std::string content;
      ASSERT_TRUE(state.BeginDeliveries(batch, ReadQueue(kQueue, &content)));
      for (std::size_t i = 0; i < c.appended; ++i) File::AppendEntry(kQueue, entries[i]);
      if (c.taken > 0) {
        ASSERT_TRUE(TakeTopEntriesInOrder(kQueue, c.taken, "C:\\TEMP\\take"));
      }
    }
    RelayState state = Restarted();
    std::vector<Recovery> seen;
    state.Recover(kQueue, [&](const std::string& sender, const MessageId& got, Recovery r) {
      EXPECT_EQ(sender, "Win_B");
      EXPECT_EQ(got, (MessageId{"1", 9}));
      seen.push_back(r);
    });
    EXPECT_EQ(seen, std::vector<Recovery>{c.expected}) << c.what;
    for (std::uint64_t n : {6, 7, 8, 9}) {
      EXPECT_EQ(state.Delivered("Win_B", MessageId{"1", n}), n <= c.delivered_up_to)
          << c.what << ", id " << n;
      EXPECT_EQ(Restarted().Delivered("Win_B", MessageId{"1", n}), n <= c.delivered_up_to)
          << c.what << ", id " << n << ": settled for good";
    }
  }
}

TEST_F(StateTest, DeliverAllAppendsOncePerIdAndTellsWhenTheQueueCannotBeWritten) {
  using Results = std::vector<DeliveryResult>;
  const auto kAppended = DeliveryResult::kAppended;
  const auto kDuplicate = DeliveryResult::kDuplicate;
  const auto kFailed = DeliveryResult::kFailed;
  RelayState state = Restarted();
  EXPECT_EQ(DeliverAll(state, kQueue, {{"Win_B", {"5", 1}, "Win_B", "Add, X1Y1 P"},
                                       {"Win_B", {"5", 1}, "Win_B", "Add, X1Y1 P"},
                                       {"Win_C", {"9", 4}, "Win_C", "c"},
                                       {"Win_B", {"6", 1}, "Win_B", "x"}}),
            (Results{kAppended, kDuplicate, kAppended, kAppended}))
      << "a copy in the same read, and a new epoch of the sender";
  EXPECT_EQ(DeliverAll(state, kQueue, {{"Win_B", {"6", 1}, "Win_B", "x"}}), Results{kDuplicate});
  EXPECT_EQ(ReadFile(kQueue), EntryBytes("SET SOURCE = Win_B\r\nAdd, X1Y1 P") +
                                  EntryBytes("SET SOURCE = Win_C\r\nc") +
                                  EntryBytes("SET SOURCE = Win_B\r\nx"));
  EXPECT_EQ(DeliverAll(state, "C:\\NoFolder\\in.POF", {{"Win_B", {"6", 2}, "Win_B", "y"},
                                                         {"Win_B", {"6", 3}, "Win_B", "z"}}),
            (Results{kFailed, kFailed}));
  EXPECT_FALSE(state.Delivered("Win_B", {"6", 2}));
  EXPECT_FALSE(Restarted().Delivered("Win_B", {"6", 2}));
  EXPECT_TRUE(Restarted().Delivered("Win_B", {"6", 1}));
}

TEST_F(StateTest, TheOrderKeepingRemovalLeavesTheRestInOrder) {
  using Texts = std::vector<std::string>;
  WriteFile(kQueue, "stray\r\n" + EntryBytes("a") + EntryBytes("b\r\nc") + EntryBytes("") +
                        "--- x\r\nd");
  EXPECT_EQ(TakeTopEntriesInOrder(kQueue, 1, "C:\\TEMP\\take"), Texts{"stray\r\na\r\n"});
  EXPECT_EQ(ReadFile(kQueue), EntryBytes("b\r\nc") + EntryBytes("") + "--- x\r\nd\r\n");
  EXPECT_EQ(TakeTopEntriesInOrder(kQueue, 2, "C:\\TEMP\\take"), (Texts{"b\r\nc\r\n", "\r\n"}));
  EXPECT_EQ(TakeTopEntriesInOrder(kQueue, 5, "C:\\TEMP\\take"), Texts{"d\r\n"});
  EXPECT_EQ(ReadFile(kQueue), "");
  EXPECT_FALSE(TakeTopEntriesInOrder("C:\\TEMP\\none.POF", 1, "C:\\TEMP\\take"));
  EXPECT_FALSE(Exists("C:\\TEMP\\take"));
}

TEST_F(StateTest, TheOrderKeepingRemovalLeavesAQueueThatAnotherProgramHoldsAlone) {
  WriteFile(kQueue, EntryBytes("a") + EntryBytes("b"));
  {
    std::unique_ptr<platform::ReadableFile> held = platform::Current().OpenRead(kQueue);
    ASSERT_TRUE(held);
    EXPECT_FALSE(TakeTopEntriesInOrder(kQueue, 1, "C:\\TEMP\\take"));
  }
  EXPECT_EQ(ReadFile(kQueue), EntryBytes("a") + EntryBytes("b"));
  EXPECT_EQ(TakeTopEntriesInOrder(kQueue, 1, "C:\\TEMP\\take"), std::vector<std::string>{"a\r\n"});
}

TEST_F(StateTest, NodeFilesAreCreatedOnceAndOnlyOwnOnesRemoved) {
  std::filesystem::create_directories(Host("C:\\Nodes"));
  WriteFile("C:\\Nodes\\Win_Static", "node");
  {
    RelayState state = Restarted();
    NodeFiles files(state);
    files.Open("C:\\Nodes");
    files.PeerOnline("Win_B");
    files.PeerOnline("Win_C");
    files.PeerOnline("Win_Static");
    files.PeerOnline("bad/name");
    files.PeerOffline("Win_Static");
    EXPECT_EQ(FilesIn("C:\\Nodes"), (std::vector<std::string>{"Win_B", "Win_C", "Win_Static"}));
  }
  RelayState state = Restarted();  // as after a crash: the record says what is ours
  NodeFiles files(state);
  files.Open("C:\\Nodes");
  files.KeepOnly({"Win_C"});
  EXPECT_EQ(FilesIn("C:\\Nodes"), (std::vector<std::string>{"Win_C", "Win_Static"}));
  files.RemoveAll();
  EXPECT_EQ(FilesIn("C:\\Nodes"), (std::vector<std::string>{"Win_Static"}));
}

}  // namespace
}  // namespace ravlen::relay
