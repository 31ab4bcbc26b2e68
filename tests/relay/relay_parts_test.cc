// The relay's parts that need no broker: reading PO entries, the payload form, the
// settings, the record that makes a restart neither lose nor repeat a message, the
// order-keeping removal and the node files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../messaging/queue_fixture.h"
#include "state_fixture.h"
#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/queue_text.h"
#include "relay/delivery.h"
#include "relay/node_files.h"
#include "relay/order.h"
#include "relay/outbox.h"
#include "relay/record_fields.h"
#include "relay/entries.h"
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
  // A SENDTO body keeps its inner lines and loses only the entry's final line end, so "User:
  // a\r\nb\r\n\r\n" reads as "User: a\r\nb\r\n". The space after the closing bracket may be
  // missing. DO Ravlen: gives the command without its prefix, and any other DO line or plain line
  // is kOther.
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
  // The malformed cases are an unclosed bracket, a bracket closed on the next line, an empty name,
  // and names IsValidNodeName refuses. The last two still report the bracketed name as the
  // destination; the others report an empty one.
  for (const Case& c : cases) {
    const Order order = ParseOrder(c.entry);
    EXPECT_EQ(order.kind, c.kind) << c.entry;
    EXPECT_EQ(order.source, c.source) << c.entry;
    // Destination is checked only for the kinds that read a bracket, and text only for the kinds
    // that carry a text; the other fields are left unchecked in those cases.
    if (c.kind == OrderKind::kSendTo || c.kind == OrderKind::kMalformed) {
      EXPECT_EQ(order.destination, c.destination) << c.entry;
    }
    if (c.kind == OrderKind::kSendTo || c.kind == OrderKind::kDoRavlen) {
      EXPECT_EQ(order.text, c.text) << c.entry;
    }
  }
}

// Dots, hyphens and an inner space are accepted, so host names and addresses can serve as node
// names.
TEST(NodeNames, OnlyNamesThatAFileATopicAndASendtoLineCanCarry) {
  for (const char* good : {"Win_B", "grp_all", "0.0.0.0", "Win_host-1.example.org", "Win B"}) {
    EXPECT_TRUE(IsValidNodeName(good)) << good;
  }
  // Refused are the empty name, "." and "..", both path separators, the brackets that delimit a
  // SENDTO destination, line breaks, characters such as + # = ; : *, and a space at either end.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a+b", "a#b", "a]b", "a[b", "a=b",
                          "a;b", "a:b", "a*b", "a\rb", "a\nb", " Win", "Win "}) {
    EXPECT_FALSE(IsValidNodeName(bad)) << bad;
  }
  // Length is bounded as well: a name of 129 characters is refused.
  EXPECT_FALSE(IsValidNodeName(std::string(129, 'a')));
}

// A payload round-trips its id, its confirmed count and a multi-line text unchanged.
TEST(Wire, PayloadsAndTopicsReadBackAndForeignOnesAreRefused) {
  const Envelope envelope{MessageId{"20261213", 42}, 40, "Ravlen: Add, X1Y2 A\r\nmore"};
  std::optional<Envelope> back = DecodePayload(EncodePayload(envelope));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, envelope.id);
  EXPECT_EQ(back->confirmed, 40u);
  EXPECT_EQ(back->text, envelope.text);
  // Going by these refused forms, a payload needs epoch, number and confirmed count, a line end
  // before the text, no sign, a confirmed count below the number, and numbers that fit. An ack
  // string is not a payload.
  for (const char* foreign : {"", "hello", "RAVLEN1 1\nx", "RAVLEN1 1 2\nx", "RAVLEN1 a 1 0\nx",
                              "RAVLEN1 1 -1 0\nx", "RAVLEN1 1 2 0", "RAVLEN1 1 2 2\nx",
                              "RAVLEN1 1 99999999999999999999999 0\nx", "RAVLEN1-ACK 1 2"}) {
    EXPECT_FALSE(DecodePayload(foreign)) << foreign;
  }
  // An ack carries only epoch and number. It is refused with a missing or non-numeric number, a
  // sign of either kind, a trailing space, or a value above kMaxCount (4611686018427387904, going
  // by the check below).
  EXPECT_EQ(DecodeAck(EncodeAck(MessageId{"77", 5})), (MessageId{"77", 5}));
  for (const char* foreign : {"", "RAVLEN1-ACK 1", "RAVLEN1-ACK 1 x", "RAVLEN1 1 2 0\nx",
                              "RAVLEN1-ACK 1 -1", "RAVLEN1-ACK 1 18446744073709551615",
                              "RAVLEN1-ACK 1 4611686018427387905", "RAVLEN1-ACK 1 +5",
                              "RAVLEN1-ACK 1 5 "}) {
    EXPECT_FALSE(DecodeAck(foreign)) << foreign;
  }
  // Numbers past kMaxCount would wrap once they grow by one.
  for (const char* huge : {"RAVLEN1 1 18446744073709551615 0\nx",
                           "RAVLEN1 1 4611686018427387905 0\nx",
                           "RAVLEN1 1 4611686018427387906 4611686018427387905\nx"}) {
    EXPECT_FALSE(DecodePayload(huge)) << huge;
  }
  // The bound itself is still accepted, so kMaxCount is the largest number either form may carry.
  EXPECT_EQ(DecodeAck("RAVLEN1-ACK 1 4611686018427387904"), (MessageId{"1", kMaxCount}));
  // Epochs compare as numbers, not as strings. As text, "99" sorts after "100", but here it comes
  // before it, and leading zeros do not count.
  EXPECT_TRUE(EpochBefore("99", "100"));
  EXPECT_TRUE(EpochBefore("0099", "100"));
  EXPECT_FALSE(EpochBefore("100", "100"));
  // A message topic gives its sender only when it is addressed to the given node and has no extra
  // path segments.
  EXPECT_EQ(SenderOfTopic(MessageTopic("Win_B", "Win_A"), "Win_B"), "Win_A");
  EXPECT_FALSE(SenderOfTopic(MessageTopic("Win_C", "Win_A"), "Win_B"));
  EXPECT_FALSE(SenderOfTopic("ravlen/to/Win_B/from/a/b", "Win_B"));
  // Presence topics are read in both the plain and the remote form; an empty node name or one
  // followed by a further segment is refused.
  EXPECT_EQ(NodeOfPresenceTopic(PresenceTopic("Win_A")), "Win_A");
  EXPECT_FALSE(NodeOfPresenceTopic("ravlen/presence/"));
  EXPECT_EQ(NodeOfPresenceTopic("ravlen/remote/presence/Win_A"), "Win_A");
  EXPECT_FALSE(NodeOfPresenceTopic("ravlen/remote/presence/"));
  EXPECT_FALSE(NodeOfPresenceTopic("ravlen/remote/presence/a/b"));
  EXPECT_FALSE(NodeOfPresenceTopic("ravlen/remote/Win_A"));
}

// Loads settings with environment variables read from the given map and "box" as the name the
// default node is built from (Win_box).
class SettingsTest : public QueueTest {
 protected:
  bool Load(std::map<std::string, std::string> variables, Settings* settings,
            std::vector<std::string>* problems) {
    // operator[] on a missing name inserts and returns an empty string, so any variable not in the
    // map reads as unset.
    return LoadSettings([&](const char* name) { return variables[name]; }, "box", settings,
                        problems);
  }
};

TEST_F(SettingsTest, EnvironmentWinsOverTheDatabankWhichWinsOverTheDefaults) {
  Settings settings;
  std::vector<std::string> problems;
  // With no variables and no databank the defaults apply: a local broker on 1883, the node Win_
  // plus the name passed in, and no CA file.
  ASSERT_TRUE(Load({}, &settings, &problems));
  EXPECT_EQ(settings.host, "127.0.0.1");
  EXPECT_EQ(settings.port, 1883);
  EXPECT_EQ(settings.node, "Win_box");
  EXPECT_EQ(settings.ca_file, "");

  // The databank is found through the path stored under kSettingsKey in C:\FileLoc. Its keys then
  // fill the host, CA file, password and node.
  Data::Set("C:\\FileLoc", kSettingsKey, "C:\\TEMP\\relay.cfg");
  Data::Set("C:\\TEMP\\relay.cfg", "Broker host", "broker.example.org");
  Data::Set("C:\\TEMP\\relay.cfg", "CA file", "/etc/ssl/ca.pem");
  Data::Set("C:\\TEMP\\relay.cfg", "Password", "from-file");
  Data::Set("C:\\TEMP\\relay.cfg", "Node name", "Win_Desk");
  settings = Settings{};
  // The environment's password replaces the databank's, while the databank's other values still
  // apply. No port is named anywhere, so naming a CA file moves the default port to 8883.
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

// The default databank lies in the shared temp folder: a link planted there (or another
// user's file) is not read, so it cannot send the relay and its password elsewhere.
TEST_F(SettingsTest, ADefaultDatabankThatIsNotOurOwnIsNotRead) {
  // The default databank path in the relay folder is replaced by a symbolic link to another file.
  const std::string databank = RelayFolder() + "\\Ravlenrelaycfg";
  WriteFile("C:\\App\\planted.cfg", "Broker host=broker.example.org\r\nNode name=Win_X\r\n");
  std::filesystem::create_directories(std::filesystem::path(Host(databank)).parent_path());
  std::filesystem::create_symlink(Host("C:\\App\\planted.cfg"), Host(databank));
  Settings settings;
  std::vector<std::string> problems;
  // Refusing that file does not fail the load: Load succeeds, falls back to the defaults and
  // reports exactly one problem.
  EXPECT_TRUE(Load({{"RAVLEN_RELAY_PASSWORD", "from-env"}}, &settings, &problems));
  EXPECT_EQ(settings.host, "127.0.0.1");
  EXPECT_EQ(settings.node, "Win_box");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("is not a file of this user's own"), std::string::npos) << problems[0];
  // The user's own file there is read as before.
  std::filesystem::remove(Host(databank));
  // Once the link is gone, a regular file at the same path is read with no problem.
  WriteFile(databank, "Broker host=broker.example.org\r\n");
  settings = Settings{};
  problems.clear();
  EXPECT_TRUE(Load({}, &settings, &problems));
  EXPECT_EQ(settings.host, "broker.example.org");
  EXPECT_TRUE(problems.empty());
}

TEST_F(SettingsTest, TheUserIsTheNodeUnlessNamedAndADatabankPasswordMustBePrivate) {
  Settings settings;
  std::vector<std::string> problems;
  // When only the node is named, it becomes the broker user and there is no password.
  ASSERT_TRUE(Load({{"RAVLEN_RELAY_NODE", "Win_A"}}, &settings, &problems));
  EXPECT_EQ(settings.user, "Win_A") << "the broker's user for the node";
  EXPECT_EQ(settings.password, "");

  Data::Set("C:\\FileLoc", kSettingsKey, "C:\\TEMP\\relay.cfg");
  Data::Set("C:\\TEMP\\relay.cfg", "Node name", "Win_Desk");
  Data::Set("C:\\TEMP\\relay.cfg", "Password", "s3cret-in-file");
  const std::string host = Host("C:\\TEMP\\relay.cfg");
  // Only owner-only modes let the databank's password through; any group or others bit, read or
  // write, refuses it.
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
    // A refused password makes Load fail, yet the node name, and with it the user, still comes
    // from the databank.
    EXPECT_EQ(Load({}, &settings, &problems), c.taken) << static_cast<int>(c.perms);
    EXPECT_EQ(settings.user, "Win_Desk");
    EXPECT_EQ(settings.password, c.taken ? "s3cret-in-file" : "");
    ASSERT_EQ(problems.size(), c.taken ? 0u : 1u);
    if (c.taken) continue;
    EXPECT_NE(problems[0].find("open to others than its owner"), std::string::npos);
    // The problem tells how to fix the mode, using the file's host path, and never quotes the
    // password.
    EXPECT_NE(problems[0].find("chmod 600 " + host), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].find("s3cret"), std::string::npos) << "never the password";
    // The environment's password needs no private databank.
    settings = Settings{};
    problems.clear();
    // With a password from the environment the same open databank is accepted, since the
    // environment's password is the one taken.
    EXPECT_TRUE(Load({{"RAVLEN_RELAY_PASSWORD", "from-env"}}, &settings, &problems));
    EXPECT_EQ(settings.password, "from-env");
  }
}

TEST_F(SettingsTest, UnusablePortsAndNodeNamesAreRefusedWithTheirReason) {
  // Zero, values above 65535, trailing characters and a sign are each refused with one problem
  // that quotes the value given.
  for (const char* port : {"0", "65536", "18x", "-1"}) {
    Settings settings;
    std::vector<std::string> problems;
    EXPECT_FALSE(Load({{"RAVLEN_RELAY_PORT", port}}, &settings, &problems)) << port;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(port), std::string::npos) << problems[0];
  }
  Settings settings;
  std::vector<std::string> problems;
  // A node name containing a slash makes the load fail.
  EXPECT_FALSE(Load({{"RAVLEN_RELAY_NODE", "Win/B"}}, &settings, &problems));
  EXPECT_NE(HelpText().find("RAVLEN_RELAY_PASSWORD"), std::string::npos);
}

// Text before the first entry joins the first entry, an empty entry reads as one line end, and a
// last entry with nothing after it still counts.
TEST(Entries, TheTopEntriesAreReadAsTheQueueFilesDefineThem) {
  const std::string content = "stray\r\n" + EntryBytes("a") + EntryBytes("b\r\nc") +
                              EntryBytes("") + "--- x\r\nd";
  std::vector<TopEntry> entries = TopEntries(content, 10);
  ASSERT_EQ(entries.size(), 4u);
  const char* texts[] = {"stray\r\na\r\n", "b\r\nc\r\n", "\r\n", "d\r\n"};
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].text, texts[i]) << i;
  // An entry's end is the offset of the line that follows it, which begins with "---" here. The
  // last entry, d, has no line end in the content, gets one in its text and ends at the content's
  // size.
  EXPECT_EQ(content.substr(entries[0].end, 3), "---");
  EXPECT_EQ(entries[3].end, content.size());
  // The limit caps how many entries are read without changing the ends of those it returns.
  EXPECT_EQ(TopEntries(content, 2).size(), 2u);
  EXPECT_EQ(TopEntries(content, 2)[1].end, entries[1].end);
  EXPECT_TRUE(TopEntries("", 3).empty());
  EXPECT_EQ(TopEntries(EntryBytes("a"), 3).size(), 1u);
}

// Node files are made for peers that come online only after a batching delay and never for invalid
// names. A file the relay did not make, Win_Static, is neither claimed nor removed.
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
    // Flush(0) starts the batch; nothing is written until a flush at kBatchMs or later.
    files.Flush(0);
    EXPECT_EQ(FilesIn("C:\\Nodes"), std::vector<std::string>{"Win_Static"})
        << "peers that come online together are recorded together, a moment later";
    files.Flush(NodeFiles::kBatchMs);
    // Going offline removes only a file the relay made, so Win_Static stays, and Win_B and Win_C
    // stay because they are still online.
    files.PeerOffline("Win_Static");
    EXPECT_EQ(FilesIn("C:\\Nodes"), (std::vector<std::string>{"Win_B", "Win_C", "Win_Static"}));
  }
  RelayState state = Restarted();  // as after a crash: the record says what is ours
  NodeFiles files(state);
  files.Open("C:\\Nodes");
  // KeepOnly removes the recorded files of peers not in the list, so Win_B's file goes and Win_C's
  // stays.
  files.KeepOnly({"Win_C"});
  EXPECT_EQ(FilesIn("C:\\Nodes"), (std::vector<std::string>{"Win_C", "Win_Static"}));
  // RemoveAll then takes every file still recorded, and Win_Static remains untouched.
  files.RemoveAll();
  EXPECT_EQ(FilesIn("C:\\Nodes"), (std::vector<std::string>{"Win_Static"}));
}

// A node file is made only after its name is in the saved state.
TEST_F(StateTest, ANodeFileWaitsWhileItsRecordCannotBeWritten) {
  std::filesystem::create_directories(Host("C:\\Nodes"));
  RelayState state = Restarted();
  NodeFiles files(state);
  files.Open("C:\\Nodes");
  // Creating the state's .new file fails, so the state cannot be saved and no file is made at the
  // end of the batch.
  fault_.SetPathFilter(std::string(kStateBank) + ".new");
  fault_.FailAlways(platform::FileOp::kCreate, true);  // the state cannot be written
  files.PeerOnline("Win_B");
  files.Flush(0);
  files.Flush(NodeFiles::kBatchMs);
  EXPECT_TRUE(FilesIn("C:\\Nodes").empty());
  fault_.ClearFaults();
  // Once saving works again, the next flush makes the file and the restarted state names it.
  files.Flush(2 * NodeFiles::kBatchMs);
  EXPECT_EQ(FilesIn("C:\\Nodes"), std::vector<std::string>{"Win_B"});
  EXPECT_EQ(Restarted().NodeFiles(), std::vector<std::string>{"Win_B"});
}

// A node file that could not be made (another program made one in the meantime, or the
// folder refused it) is not claimed: a later removal must not take another's file.
TEST_F(StateTest, ANodeFileNotMadeIsNotClaimed) {
  // When making a node file fails, the name is left off the record, so nothing later treats a file
  // at that path as the relay's.
  std::filesystem::create_directories(Host("C:\\Nodes"));
  RelayState state = Restarted();
  NodeFiles files(state);
  files.Open("C:\\Nodes");
  fault_.SetPathFilter("Nodes\\Win_B");
  // The first create under Nodes\Win_B fails, while the create for Win_C succeeds.
  fault_.FailNth(platform::FileOp::kCreate, 1);
  files.PeerOnline("Win_B");
  files.PeerOnline("Win_C");
  files.Flush(0);
  files.Flush(NodeFiles::kBatchMs);
  fault_.ClearFaults();
  EXPECT_EQ(FilesIn("C:\\Nodes"), std::vector<std::string>{"Win_C"});
  // Only the file that was actually made is recorded.
  EXPECT_EQ(Restarted().NodeFiles(), std::vector<std::string>{"Win_C"});
  // A file another program puts at Win_B later survives both PeerOffline and RemoveAll, because
  // the relay never recorded it.
  WriteFile("C:\\Nodes\\Win_B", "theirs");
  files.PeerOffline("Win_B");
  files.RemoveAll();
  EXPECT_EQ(FilesIn("C:\\Nodes"), std::vector<std::string>{"Win_B"});
}

}  // namespace
}  // namespace ravlen::relay
