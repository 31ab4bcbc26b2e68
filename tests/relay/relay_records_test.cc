// The relay's records: the receiver's record of each sender's epochs and what it
// appends by them, the sender's outbox, and both files damaged or planted before a
// start.
#include <gtest/gtest.h>

#include <filesystem>

#include "../messaging/queue_fixture.h"
#include "state_fixture.h"
#include "relay/delivery.h"
#include "relay/node_files.h"
#include "relay/outbox.h"
#include "relay/record_fields.h"
#include "relay/relay_state.h"
#include "relay/wire.h"

namespace ravlen::relay {
namespace {

using testing::EntryBytes;

// Each sender's texts are appended once and in number order, and what was done is recorded per
// sender and epoch.
TEST_F(StateTest, DeliverAllAppendsTheNextTextsOfEachSenderOnceAndInOrder) {
  using Results = std::vector<DeliveryResult>;
  const auto kAppended = DeliveryResult::kAppended;
  const auto kRepeat = DeliveryResult::kRepeat;
  const auto kOutOfOrder = DeliveryResult::kOutOfOrder;
  RelayState state = Restarted();
  // Trace: Win_B 5.1 is appended and the second 5.1 is a repeat. 5.3 is out of order because 5.2
  // is not yet in. Win_C 9.4 is taken because, with no record, its confirmed count of 3 makes 4
  // the next. The later 5.2 is appended, but 5.3 is not retried within the same call.
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch,
                       {Text("Win_B", {"5", 1}, "Select, A"), Text("Win_B", {"5", 1}, "Select, A"),
                        Text("Win_B", {"5", 3}, "later"), Text("Win_C", {"9", 4}, "c", 3),
                        Text("Win_B", {"5", 2}, "Select, A")}),
            (Results{kAppended, kRepeat, kOutOfOrder, kAppended, kAppended}))
      << "a repeat in the same read, one that overtook its predecessor, and a sender "
         "whose receiver record was lost (it confirmed up to 3)";
  // Sent again, 5.2 is now a repeat and 5.3 follows it.
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch,
                       {Text("Win_B", {"5", 2}, "Select, A"), Text("Win_B", {"5", 3}, "later")}),
            (Results{kRepeat, kAppended}));
  // Epoch 4 is smaller than 5, yet it is still a new epoch that must start at 1, so 4.9 waits; 6.1
  // starts epoch 6.
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch,
                       {Text("Win_B", {"4", 9}, "not the first"), Text("Win_B", {"6", 1}, "new")}),
            (Results{kOutOfOrder, kAppended}))
      << "an epoch not known begins at 1, whatever its number";
  // The queue holds the texts in the order they were appended across the calls, each entry naming
  // its sender in SET SOURCE.
  EXPECT_EQ(ReadFile(kQueue), EntryBytes("SET SOURCE = Win_B\r\nSelect, A") +
                                  EntryBytes("SET SOURCE = Win_C\r\nc") +
                                  EntryBytes("SET SOURCE = Win_B\r\nSelect, A") +
                                  EntryBytes("SET SOURCE = Win_B\r\nlater") +
                                  EntryBytes("SET SOURCE = Win_B\r\nnew"));
  // After a restart the record holds each sender's latest epoch and number.
  EXPECT_EQ(Restarted().Sender("Win_B"), (SenderRecord{"6", 1}));
  EXPECT_EQ(Restarted().Sender("Win_C"), (SenderRecord{"9", 4}));
}

// CheckText marks texts the program must not get. They are skipped but still use up their numbers,
// so 5.3 is appended right after 5.1 and 5.2.
TEST_F(StateTest, RefusedTextsKeepTheirPlaceAndAFailedWriteRecordsNothing) {
  RelayState state = Restarted();
  Inbound user = Text("Win_B", {"5", 1}, "User: hello");
  // A "User:" text is not for the program.
  CheckText(&user);
  Inbound breaking = Text("Win_B", {"5", 2}, "Ravlen: Add, X1Y1 A\r\n--- x\r\nAdd, X2Y2 B");
  // A text with a "---" line inside would split into extra queue entries, so it is refused.
  CheckText(&breaking);
  Inbound fine = Text("Win_B", {"5", 3}, "Ravlen: Add, X3Y3 C");
  CheckText(&fine);
  // A text for the program reaches the queue without its "Ravlen: " prefix.
  EXPECT_EQ(fine.text, "Add, X3Y3 C");
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch, {user, breaking, fine}),
            (std::vector<DeliveryResult>{DeliveryResult::kSkipped, DeliveryResult::kSkipped,
                                         DeliveryResult::kAppended}));
  EXPECT_EQ(ReadFile(kQueue), EntryBytes("SET SOURCE = Win_B\r\nAdd, X3Y3 C"));
  // Appending into a folder that does not exist fails every text. Neither the in-memory record nor
  // the saved one moves past 5.3, and no intake is left pending.
  EXPECT_EQ(DeliverAll(state, "C:\\NoFolder\\in.POF", kBatch,
                       {Text("Win_B", {"5", 4}, "y"), Text("Win_B", {"5", 5}, "z")}),
            (std::vector<DeliveryResult>{DeliveryResult::kFailed, DeliveryResult::kFailed}));
  EXPECT_EQ(state.Sender("Win_B"), (SenderRecord{"5", 3}));
  EXPECT_EQ(Restarted().Sender("Win_B"), (SenderRecord{"5", 3}));
  EXPECT_FALSE(Restarted().PendingIntake());
}

// The outbox numbers each text per destination and holds it until that destination confirms it. On
// load, it settles a take that was begun but never ended by checking whether the queue file now
// has the staging file's stamp.
TEST_F(StateTest, TheOutboxKeepsTextsUntilConfirmedAndSettlesAnOpenTakeByTheQueueFile) {
  const std::string kOutbox = "C:\\TEMP\\relay.outbox";
  // Loads a fresh Outbox against the queue stamp po and starts epoch 77 if there is no outbox file
  // yet; every load here must end in epoch 77 with no problem.
  auto load = [&](const std::optional<platform::FileStamp>& po, Outbox::Settled* settled) {
    auto outbox = std::make_unique<Outbox>(kOutbox);
    std::string problem;
    const Outbox::Loaded loaded = outbox->Load(po, settled, &problem);
    if (loaded == Outbox::Loaded::kMissing) {
      EXPECT_TRUE(outbox->Begin("77"));
    } else {
      EXPECT_EQ(loaded, Outbox::Loaded::kRead);
    }
    EXPECT_EQ(outbox->epoch(), "77");
    EXPECT_EQ(problem, "");
    return outbox;
  };
  // Lists the numbers of the texts still waiting for a destination, in the order Waiting returns
  // them.
  auto sequences_of = [](const Outbox& outbox, const std::string& destination) {
    std::vector<std::uint64_t> numbers;
    for (const Outbox::Text& text : outbox.Waiting(destination)) numbers.push_back(text.sequence);
    return numbers;
  };
  using Numbers = std::vector<std::uint64_t>;
  WriteFile("C:\\TEMP\\staging", "x");
  const platform::FileStamp staging = *platform::Current().Stamp("C:\\TEMP\\staging");
  WriteFile("C:\\TEMP\\po", "y");
  const platform::FileStamp other = *platform::Current().Stamp("C:\\TEMP\\po");
  Outbox::Settled settled;
  std::vector<std::uint64_t> numbers;
  {
    std::unique_ptr<Outbox> outbox = load(std::nullopt, &settled);
    EXPECT_EQ(settled, Outbox::Settled::kNone);
    // Numbers are per destination, so B, C, B get 1, 1, 2.
    ASSERT_TRUE(outbox->BeginTake(staging, {{"Win_B", "", "a"}, {"Win_C", "", "c"},
                                            {"Win_B", "", "a"}}, &numbers));
    EXPECT_EQ(numbers, (Numbers{1, 1, 2}));
    outbox->EndTake(true);
    ASSERT_TRUE(outbox->BeginTake(staging, {{"Win_B", "", "b"}}, &numbers));
    // EndTake(false) voids the take, so its number 3 is handed out again.
    outbox->EndTake(false);
    ASSERT_TRUE(outbox->BeginTake(staging, {{"Win_B", "", "b"}}, &numbers));
    EXPECT_EQ(numbers, Numbers{3}) << "a voided take's numbers are given again";
    // Stopped here: neither C nor V written.
  }
  {
    // The open take's staging stamp differs from the queue's, so the take is voided and only 1 and
    // 2 stay.
    std::unique_ptr<Outbox> outbox = load(other, &settled);
    EXPECT_EQ(settled, Outbox::Settled::kVoided) << "the queue file is not the staging file";
    EXPECT_EQ(sequences_of(*outbox, "Win_B"), (Numbers{1, 2}));
    ASSERT_TRUE(outbox->BeginTake(staging, {{"Win_B", "", "b"}}, &numbers));
    EXPECT_EQ(numbers, Numbers{3});
  }
  {
    // This time the queue carries the staging file's stamp, meaning the staging file became the
    // queue, so the take's 3 is kept.
    std::unique_ptr<Outbox> outbox = load(staging, &settled);
    EXPECT_EQ(settled, Outbox::Settled::kCommitted) << "the staging file became the queue";
    EXPECT_EQ(sequences_of(*outbox, "Win_B"), (Numbers{1, 2, 3}));
    EXPECT_EQ(outbox->Waiting("Win_B").back().text, "b");
    // Confirm drops texts up to the number given, and a number above the highest one sent is
    // ignored. After these calls only Win_B's 3 remains.
    outbox->Confirm("Win_B", 2);
    outbox->Confirm("Win_B", 9);  // more than was sent: ignored
    outbox->Confirm("Win_C", 1);
    EXPECT_EQ(outbox->size(), 1u);
  }
  // Confirmations survive a reload: Win_B keeps 3 waiting and counts 2 confirmed, and Win_C, with
  // nothing waiting, is not listed as a destination.
  std::unique_ptr<Outbox> outbox = load(std::nullopt, &settled);
  EXPECT_EQ(sequences_of(*outbox, "Win_B"), Numbers{3});
  EXPECT_EQ(outbox->ConfirmedUpTo("Win_B"), 2u);
  EXPECT_EQ(outbox->Destinations(), std::vector<std::string>{"Win_B"});
  ASSERT_TRUE(outbox->BeginTake(staging, {{"Win_C", "", "d"}}, &numbers));
  EXPECT_EQ(numbers, Numbers{2}) << "numbers go on after the confirmed ones";
}

// An outbox that another program damaged or planted: set aside whole, with its texts,
// never read in part; the log says how many texts it holds, to whom and under which
// numbers, and the relay goes on with an empty one (under a new epoch, see relay.cc).
TEST_F(StateTest, ADamagedOutboxIsSetAsideWithItsTextsAndNeverCrashesTheStart) {
  // Each case holds outbox content, whether it must be set aside, and the log text expected after
  // "it holds"; an empty held string only checks that the phrase is present.
  const std::string kOutbox = "C:\\TEMP\\relay.outbox";
  const struct {
    std::string content;
    bool damaged;
    std::string held;  // what the log must say it holds
  } cases[] = {
      {"OUTBOX1 77\nM 1 9223372036854775808 9223372036854775807 Win_B\nx\n", true, ""},
      {"OUTBOX1 77\nM 1 -1 0 Win_B\nx\n", true, ""},
      {"OUTBOX1 77\nN 18446744073709551615 0 Win_B\n", true, ""},
      {"OUTBOX1 77\nN 4611686018427387905 0 Win_B\n", true, ""},
      {"OUTBOX1 77\nN 99999999999999999999999 0 Win_B\n", true, ""},
      // Counters beyond the bound ahead of the confirmed ones: no relay numbered them.
      {"OUTBOX1 77\nN 20005 4 Win_B\n", true, ""},
      {"OUTBOX1 77\nN 2305843009213693952 4 Win_B\n", true, ""},
      {"OUTBOX1 77\nN 5 3 Win_B\nM 4 0 1 Win_B\na\nM 20004 0 1 Win_B\nb\n", true,
       "1 texts waiting as far as it can be read: to Win_B 77.4 to 77.4 (1)"},
      {"OUTBOX1 77\nN 5 7 Win_B\n", true, ""},
      {"OUTBOX1 77\nN 5 3 \n", true, ""},
      {"OUTBOX1 77\nA x Win_B\n", true, ""},
      {"OUTBOX1 77\nT 1 2\n", true, ""},
      {"OUTBOX1 77\nC x\n", true, ""},
      {"OUTBOX1 77\nM 1 0 1 Win_B\na\nM 2 0 2 Win_B\nbb\nM 1 0 1 Win_C\nc\nQ\n", true,
       "3 texts waiting as far as it can be read: to Win_B 77.1 to 77.2 (2), to Win_C 77.1 to "
       "77.1 (1)"},
      {"OUTBOX1 77\nM 1 0 1 Win_B\na\nT 1 2 1\nM 2 0 1 Win_B\nb\n\n", true,
       "2 texts waiting as far as it can be read: to Win_B 77.1 to 77.1 (1), 1 of a take that "
       "was being recorded (77.2 on)"},
      {"OUTBOX1 77\n\n", true, "no texts waiting"},
      {"OUTBOX1 77\nM 0 0 1 Win_B\na\n", true, ""},
      {"OUTBOX1 77\nM 1 0 1 ../x\na\n", true, ""},
      {"OUTBOX1 77\nM 1 0 3 Win_B\nabcX", true, ""},
      {"OUTBOX1 77\nM 2 0 1 Win_B\na\nM 1 0 1 Win_B\nb\n", true, ""},
      {"OUTBOX1 7x\n", true, "texts that cannot be read"},
      {"hello\n", true, "texts that cannot be read"},
      // Any epoch is the outbox's own (a state that names another follows it).
      {"OUTBOX1 76\nM 1 0 1 Win_B\na\n", false, ""},
      // A last record cut short by a stop is no damage: it is left out.
      {"OUTBOX1 77\nM 1 0 1 Win_B\na\nM 2 0 9 Win_B\nab", false, ""},
      {"OUTBOX1 77\nM 1 0 1 Win_B\na\nA 1", false, ""},
  };
  // The .damaged copy from the previous case is removed first, so each case's copy lands under the
  // same name.
  for (const auto& c : cases) {
    std::filesystem::remove(Host(kOutbox + ".damaged"));
    WriteFile(kOutbox, c.content);
    Outbox outbox(kOutbox);
    Outbox::Settled settled;
    std::string problem;
    Outbox::Loaded loaded = Outbox::Loaded::kRead;
    // Overflowing or malformed numbers must produce a result rather than throw.
    ASSERT_NO_THROW(loaded = outbox.Load(std::nullopt, &settled, &problem)) << c.content;
    // A case that is not damaged must load and give Win_B's next take the number 2. So the whole
    // record 1 is counted, while a record cut off at the end is not.
    if (!c.damaged) {
      EXPECT_EQ(loaded, Outbox::Loaded::kRead) << c.content;
      EXPECT_EQ(problem, "") << c.content;
      std::vector<std::uint64_t> numbers;
      ASSERT_TRUE(outbox.BeginTake(*platform::Current().Stamp(kOutbox), {{"Win_B", "", "b"}},
                                   &numbers));
      EXPECT_EQ(numbers, std::vector<std::uint64_t>{2}) << c.content;
      continue;
    }
    // A damaged file is moved aside byte for byte and the outbox starts empty. The log summarizes
    // the texts readable before the damage, grouped by destination as epoch.number ranges.
    EXPECT_EQ(loaded, Outbox::Loaded::kSetAside) << c.content;
    EXPECT_NE(problem.find("set aside as " + kOutbox + ".damaged"), std::string::npos)
        << c.content << "\n" << problem;
    EXPECT_NE(problem.find("it holds " + c.held), std::string::npos) << problem;
    EXPECT_EQ(ReadFile(kOutbox + ".damaged"), c.content) << "kept whole";
    EXPECT_EQ(outbox.size(), 0u) << c.content;
  }
  // A second damaged outbox keeps the first one set aside.
  Outbox outbox(kOutbox);
  Outbox::Settled settled;
  std::string problem;
  // A second damaged file takes the next free name, .damaged.2, and the first copy is left
  // untouched.
  WriteFile(kOutbox, "hello\n");
  EXPECT_EQ(outbox.Load(std::nullopt, &settled, &problem), Outbox::Loaded::kSetAside);
  WriteFile(kOutbox, "OUTBOX1 78\nM 1 0 1 Win_B\nz\nQ\n");
  EXPECT_EQ(outbox.Load(std::nullopt, &settled, &problem), Outbox::Loaded::kSetAside);
  EXPECT_NE(problem.find("set aside as " + kOutbox + ".damaged.2"), std::string::npos) << problem;
  EXPECT_EQ(ReadFile(kOutbox + ".damaged"), "hello\n");
  // Begin writes a new outbox file that holds only its header line for the given epoch.
  ASSERT_TRUE(outbox.Begin("79"));
  EXPECT_EQ(ReadFile(kOutbox), "OUTBOX1 79\n");
  // One longer than any the relay writes (sparse: it takes no room) is not read.
  std::filesystem::resize_file(Host(kOutbox), std::uintmax_t{257} << 20);
  // A file of 257 MiB is set aside by its size alone, as .damaged.3.
  EXPECT_EQ(outbox.Load(std::nullopt, &settled, &problem), Outbox::Loaded::kSetAside);
  EXPECT_NE(problem.find("set aside as " + kOutbox + ".damaged.3"), std::string::npos) << problem;
  std::filesystem::remove(Host(kOutbox + ".damaged.3"));
}

// A state that another program damaged or planted: set aside whole, and the relay
// begins with no records and the outbox's epoch (a node file's name that leads out of the nodes
// folder would have it delete a file elsewhere).
TEST_F(StateTest, ADamagedStateIsSetAsideAndNeverCrashesTheStart) {
  // Each case is a state file refused as a whole: malformed Intake lines, counts that overflow or
  // are negative, a From line without a count, a listed sender without a From line, a node file
  // name leading out of the folder, an invalid sender name, a bad or repeated Epoch, unknown
  // lines, Earlier records without a current one or repeating its epoch or more than are kept,
  // node file marks for an unlisted file or with fewer numbers, a last line without its line end,
  // and no Epoch.
  const std::string rest = "Senders=\r\nNode files=\r\n";
  const std::string cases[] = {
      "Epoch=5\r\n" + rest + "Intake=;\r\n",
      "Epoch=5\r\n" + rest + "Intake=\r\n",
      "Epoch=5\r\n" + rest + "Intake=1 2 3 4 5 zz\r\n",
      "Epoch=5\r\n" + rest + "Intake=1 2 3 -4 5 \r\n",
      "Epoch=5\r\n" + rest + "Intake=1 2 3 4 5 ;Win_B;7\r\n",
      "Epoch=5\r\n" + rest + "Intake=1 2 3 4 5 ;Win_B;7;18446744073709551615\r\n",
      "Epoch=5\r\n" + rest + "Intake=1 2 3 4 5 0123456789abcdef x\r\n",
      "Epoch=5\r\n" + rest + "Intake=1 2 3 4 5 0123456789abcdef 7 8\r\n",
      "Epoch=5\r\n" + rest + "Intake=1 2 3 4 5 0123456789abcdef 99999999999999999999\r\n",
      "Epoch=5\r\nFrom Win_B=7 18446744073709551615\r\nSenders=Win_B\r\nNode files=\r\n",
      "Epoch=5\r\nFrom Win_B=7 4611686018427387905\r\nSenders=Win_B\r\nNode files=\r\n",
      "Epoch=5\r\nFrom Win_B=7 -1\r\nSenders=Win_B\r\nNode files=\r\n",
      "Epoch=5\r\nFrom Win_B=7\r\nSenders=Win_B\r\nNode files=\r\n",
      "Epoch=5\r\nSenders=Win_B\r\nNode files=\r\n",
      "Epoch=5\r\nSenders=\r\nNode files=..\\..\\STATUS\r\n",
      "Epoch=5\r\nSenders=a/b\r\nFrom a/b=7 1\r\nNode files=\r\n",
      "Epoch=x\r\n" + rest,
      "Epoch=5\r\n" + rest + "Epoch=6\r\n",
      "Epoch=5\r\n" + rest + "stray line\r\n",
      "Epoch=5\r\n" + rest + "Nonsense=1\r\n",
      "Epoch=5\r\n" + rest + "Earlier Win_B=6 1\r\n",
      "Epoch=5\r\nFrom Win_B=7 1\r\nEarlier Win_B=7 2\r\nSenders=Win_B\r\nNode files=\r\n",
      "Epoch=5\r\nFrom Win_B=7 1\r\nEarlier Win_B=1 1;2 1;3 1;4 1;6 1\r\nSenders=Win_B\r\n"
      "Node files=\r\n",
      "Epoch=5\r\n" + rest + "Node file marks=1 2 3 Win_C\r\n",
      "Epoch=5\r\nSenders=\r\nNode files=Win_C\r\nNode file marks=1 2 Win_C\r\n",
      "Epoch=5\r\n" + rest.substr(0, rest.size() - 2),
      rest,
  };
  // Each case is loaded fresh. Load returns the problem text instead of throwing, the file is kept
  // whole as .damaged, and the state is left with no epoch, senders, intake or node files.
  for (const std::string& content : cases) {
    std::filesystem::remove(Host(std::string(kStateBank) + ".damaged"));
    WriteFile(kStateBank, content);
    RelayState state(kStateBank);
    std::string problem;
    ASSERT_NO_THROW(problem = state.Load()) << content;
    EXPECT_NE(problem.find("set aside as " + std::string(kStateBank) + ".damaged"), std::string::npos)
        << content << "\n" << problem;
    EXPECT_EQ(ReadFile(std::string(kStateBank) + ".damaged"), content) << "kept whole";
    EXPECT_EQ(state.Epoch(), "") << "the outbox gives it: " << content;
    EXPECT_TRUE(state.Senders().empty()) << content;
    EXPECT_FALSE(state.PendingIntake()) << content;
    EXPECT_TRUE(state.NodeFiles().empty()) << content;
  }
  // A valid state: sender names may contain a space, and the intake's base uses "-" for a sender
  // that had no epoch, which reads back as {"", 0}.
  WriteFile(kStateBank, "Epoch=5\r\nFrom Win B=7 3\r\nSenders=Win B\r\n"
                        "Intake=1 2 3 4 5 0123456789abcdef;Win B;-;0\r\nNode files=Win_C\r\n");
  RelayState state(kStateBank);
  EXPECT_EQ(state.Load(), "");
  EXPECT_EQ(state.Epoch(), "5");
  EXPECT_EQ(state.Sender("Win B"), (SenderRecord{"7", 3}));
  ASSERT_TRUE(state.PendingIntake());
  EXPECT_EQ(state.PendingIntake()->base.at("Win B"), (SenderRecord{"", 0}));
  // The fifth number of the Intake line is read as the byte count, and with no number after the
  // hash, birth_ns is 0.
  EXPECT_EQ(state.PendingIntake()->bytes, 5u);
  EXPECT_EQ(state.PendingIntake()->before.birth_ns, 0) << "written before birth times were kept";
  EXPECT_EQ(state.NodeFiles(), std::vector<std::string>{"Win_C"});
  // A number after the hash is read as birth_ns.
  WriteFile(kStateBank,
            "Epoch=5\r\nSenders=\r\nIntake=1 2 3 4 5 0123456789abcdef 42\r\nNode files=\r\n");
  EXPECT_EQ(state.Load(), "");
  ASSERT_TRUE(state.PendingIntake());
  EXPECT_EQ(state.PendingIntake()->before.birth_ns, 42);
}

// One destination holds at most half the outbox; once at its bound it takes entries
// again only with room for kLaneTakeRoom more.
TEST_F(StateTest, ADestinationHoldsAtMostHalfTheOutbox) {
  const std::string kOutbox = "C:\\TEMP\\relay.outbox";
  Outbox outbox(kOutbox);
  ASSERT_TRUE(outbox.Begin("77"));
  WriteFile("C:\\TEMP\\staging", "x");
  const platform::FileStamp staging = *platform::Current().Stamp("C:\\TEMP\\staging");
  std::vector<std::uint64_t> numbers;
  // Takes of kTakeRoom texts fill Win_B up to exactly kMaxLaneMessages, each one allowed while the
  // lane still fits one more text.
  for (std::size_t i = 0; i < Outbox::kMaxLaneMessages / Outbox::kTakeRoom; ++i) {
    ASSERT_TRUE(outbox.LaneFits("Win_B", {}, 1));
    ASSERT_TRUE(outbox.BeginTake(
        staging, std::vector<Outbox::Item>(Outbox::kTakeRoom, {"Win_B", "", "b"}), &numbers));
    outbox.EndTake(true);
  }
  // At the bound Win_B is refused, while other destinations still fit and the outbox as a whole is
  // not full.
  EXPECT_EQ(outbox.LaneHolds("Win_B").texts, Outbox::kMaxLaneMessages);
  EXPECT_FALSE(outbox.LaneFits("Win_B", {}, 1));
  EXPECT_TRUE(outbox.LaneFits("Win_C", {}, 1)) << "the other half is for the others";
  EXPECT_FALSE(outbox.Full());
  // Once at the bound, Win_B takes again only after kLaneTakeRoom texts are confirmed;
  // kLaneTakeRoom - 1 is not enough.
  outbox.Confirm("Win_B", Outbox::kLaneTakeRoom - 1);
  EXPECT_FALSE(outbox.LaneFits("Win_B", {}, 1)) << "not yet room for a take";
  outbox.Confirm("Win_B", Outbox::kLaneTakeRoom);
  EXPECT_TRUE(outbox.LaneFits("Win_B", {}, 1));
  // The second argument counts the texts and bytes already in the take for this lane. With room
  // for exactly kLaneTakeRoom texts, a take holding kLaneTakeRoom - 1 may add one, but one holding
  // kLaneTakeRoom may not.
  EXPECT_TRUE(outbox.LaneFits("Win_B", {Outbox::kLaneTakeRoom - 1, 0}, 1));
  EXPECT_FALSE(outbox.LaneFits("Win_B", {Outbox::kLaneTakeRoom, 0}, 1));
  // Bytes: half of kMaxBytes, unless the text would wait alone; a take begins only with
  // room for kLaneTakeBytes.
  const std::string big(Outbox::kMaxLaneBytes - Outbox::kLaneTakeBytes, 'x');
  // A text of this size leaves exactly kLaneTakeBytes free in Win_E's lane, so a take may still
  // begin.
  ASSERT_TRUE(outbox.BeginTake(staging, {{"Win_E", "", big}}, &numbers));
  outbox.EndTake(true);
  EXPECT_TRUE(outbox.LaneFits("Win_E", {}, 1));
  outbox.Confirm("Win_E", 1);
  // One byte more leaves less than kLaneTakeBytes free, so Win_E is refused.
  ASSERT_TRUE(outbox.BeginTake(staging, {{"Win_E", "", big + "x"}}, &numbers));
  outbox.EndTake(true);
  EXPECT_FALSE(outbox.LaneFits("Win_E", {}, 1));
  // An empty lane takes a text larger than its byte bound because that text would wait alone; the
  // third argument is the next text's size in bytes.
  EXPECT_TRUE(outbox.LaneFits("Win_D", {0, 0}, Outbox::kMaxLaneBytes + 1));
  // With kMaxLaneBytes - 10 bytes already in the take, a 10-byte text fits exactly and an 11-byte
  // one does not.
  EXPECT_TRUE(outbox.LaneFits("Win_D", {1, Outbox::kMaxLaneBytes - 10}, 10));
  EXPECT_FALSE(outbox.LaneFits("Win_D", {1, Outbox::kMaxLaneBytes - 10}, 11));
}

// New epochs are 20-digit numbers that come after a 17-digit clock-style epoch, differ between
// calls, and exceed the epoch passed in.
TEST(Epochs, ANewEpochIsRandomAndGreaterThanTheOneItFollows) {
  const std::string clock = "20261215003800123";  // the form of earlier versions
  const std::string a = NewEpoch(""), b = NewEpoch(""), c = NewEpoch(clock);
  for (const std::string& epoch : {a, b, c}) {
    EXPECT_EQ(epoch.size(), 20u) << epoch;
    EXPECT_TRUE(IsEpochText(epoch)) << epoch;
    EXPECT_TRUE(EpochBefore(clock, epoch)) << epoch;
  }
  EXPECT_NE(a, b);
  const std::string after = NewEpoch(a);
  EXPECT_TRUE(EpochBefore(a, after)) << a << " " << after;
  EXPECT_NE(NewEpoch(a), after);
  // To follow twenty nines, the new epoch must be numerically greater, so it has more than 20
  // digits; a 40-digit predecessor still gives valid epoch text.
  EXPECT_TRUE(EpochBefore("99999999999999999999", NewEpoch("99999999999999999999")));
  EXPECT_TRUE(IsEpochText(NewEpoch(std::string(40, '9'))));
}

// A sender whose numbering could not go on begins a new epoch; its receiver begins a
// new sequence for it and keeps the record of the earlier ones, so a late text of an
// earlier epoch neither comes twice nor ends the new one.
TEST_F(StateTest, ANewEpochBeginsANewSequenceAndEarlierOnesAreKept) {
  using Results = std::vector<DeliveryResult>;
  const auto kAppended = DeliveryResult::kAppended;
  const auto kRepeat = DeliveryResult::kRepeat;
  const auto kOutOfOrder = DeliveryResult::kOutOfOrder;
  RelayState state = Restarted();
  // Epoch 90 numbers 1 to 3 are appended.
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch,
                       {Text("Win_B", {"90", 1}, "a1"), Text("Win_B", {"90", 2}, "a2"),
                        Text("Win_B", {"90", 3}, "a3")}),
            (Results{kAppended, kAppended, kAppended}));
  // A smaller number than the epoch before: no order is read from the numbers.
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch,
                       {Text("Win_B", {"12", 1}, "b1"), Text("Win_B", {"90", 4}, "a4 late")}),
            (Results{kAppended, kOutOfOrder}))
      << "a second epoch of one sender in one batch waits for the next batch";
  // In the next batch 90.4 is appended under the kept record of epoch 90 while 12 stays current,
  // and 90.3 is a repeat. 12.1, coming after epoch 90 in the same batch, waits as out of order,
  // even though it was appended before.
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch,
                       {Text("Win_B", {"90", 4}, "a4 late"), Text("Win_B", {"90", 3}, "a3"),
                        Text("Win_B", {"12", 1}, "b1")}),
            (Results{kAppended, kRepeat, kOutOfOrder}));
  // 12.2 follows 12.1 normally.
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch, {Text("Win_B", {"12", 2}, "b2")}),
            (Results{kAppended}));
  RelayState again = Restarted();
  // Epoch 12 is current at 2, epoch 90 is still known with 4 done, and an epoch never seen counts
  // 0 done.
  EXPECT_EQ(again.Sender("Win_B"), (SenderRecord{"12", 2}));
  EXPECT_EQ(again.Done("Win_B", "90"), 4u);
  EXPECT_EQ(again.Done("Win_B", "55"), 0u);
  EXPECT_EQ(ReadFile(kQueue), EntryBytes("SET SOURCE = Win_B\r\na1") +
                                  EntryBytes("SET SOURCE = Win_B\r\na2") +
                                  EntryBytes("SET SOURCE = Win_B\r\na3") +
                                  EntryBytes("SET SOURCE = Win_B\r\nb1") +
                                  EntryBytes("SET SOURCE = Win_B\r\na4 late") +
                                  EntryBytes("SET SOURCE = Win_B\r\nb2"));
  // A new epoch whose append fails leaves the records as they were.
  EXPECT_EQ(DeliverAll(again, "C:\\NoFolder\\in.POF", kBatch, {Text("Win_B", {"7", 1}, "c1")}),
            (Results{DeliveryResult::kFailed}));
  EXPECT_EQ(Restarted().Sender("Win_B"), (SenderRecord{"12", 2}));
  EXPECT_EQ(Restarted().Done("Win_B", "90"), 4u);
  EXPECT_EQ(Restarted().Done("Win_B", "7"), 0u);
  // Only the latest few epochs are kept.
  for (const char* epoch : {"1", "2", "3", "4", "5"}) {
    // Five new epochs in turn each start at 1 and become current.
    ASSERT_EQ(DeliverAll(again, kQueue, kBatch, {Text("Win_B", {epoch, 1}, epoch)}),
              (Results{kAppended}));
  }
  // With 5 current, epoch 1 is still known as the fourth before it, while 12 comes fifth and is
  // dropped.
  EXPECT_EQ(Restarted().Done("Win_B", "1"), 1u);
  EXPECT_EQ(Restarted().Done("Win_B", "12"), 0u) << "the fifth before the latest is forgotten";
}

// A number beyond what the sender can have sent (kMaxUnconfirmed past what it counts
// confirmed) is refused, and a record beyond it (a damaged state) is not believed.
TEST_F(StateTest, CountsBeyondWhatTheSenderCanHaveSentAreNeverAdopted) {
  using Results = std::vector<DeliveryResult>;
  RelayState state = Restarted();
  std::vector<std::string> notes;
  // After 5.1 the record stands at 1 and the sender confirms 1, so 2 + kMaxUnconfirmed lies past 1
  // + kMaxUnconfirmed and is kBeyond. The third text's own confirmed count of (1 << 61) - 1 makes
  // its number 1 << 61 the next one, so it is appended.
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch,
                       {Text("Win_B", {"5", 1}, "a"),
                        Text("Win_B", {"5", 2 + kMaxUnconfirmed}, "far", 1),
                        Text("Win_B", {"5", std::uint64_t{1} << 61}, "farther",
                             (std::uint64_t{1} << 61) - 1)},
                       &notes),
            (Results{DeliveryResult::kAppended, DeliveryResult::kBeyond, DeliveryResult::kAppended}))
      << "a confirmed count far on is the sender's word, the number within it";
  // None of these texts leaves a note.
  EXPECT_TRUE(notes.empty());
  // A saved record of 1 << 61 for Win_C is not believed against the text's confirmed count of 5.
  // 7.6 is appended, one note quotes the recorded count, and the record becomes 7.6.
  WriteFile(kStateBank, "Epoch=1\r\nFrom Win_C=7 2305843009213693952\r\nSenders=Win_C\r\n"
                        "Node files=\r\n");
  state = Restarted();
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch, {Text("Win_C", {"7", 6}, "six", 5)}, &notes),
            (Results{DeliveryResult::kAppended}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("2305843009213693952"), std::string::npos) << notes[0];
  EXPECT_EQ(Restarted().Sender("Win_C"), (SenderRecord{"7", 6}));
}

// A name on the record takes only the file the relay made under it: not one made by
// hand (a damaged or planted state, or one the user put there since).
TEST_F(StateTest, ANodeFileMadeByHandIsNeverRemoved) {
  // Neither file was made by this relay: Win_Hand's content differs from the relay's form, while
  // Win_Old's matches it.
  std::filesystem::create_directories(Host("C:\\Nodes"));
  WriteFile("C:\\Nodes\\Win_Hand", "made by hand\n");
  WriteFile("C:\\Nodes\\Win_Old", "Win_Old\r\n");  // as relays write them
  {
    RelayState state = Restarted();
    NodeFiles files(state);
    files.Open("C:\\Nodes");
    files.PeerOnline("Win_B");
    files.PeerOnline("Win_C");
    files.Flush(0);
    // After the batch the relay has made Win_B and Win_C and recorded a mark for each.
    files.Flush(NodeFiles::kBatchMs);
    ASSERT_EQ(Restarted().NodeFileMarks().size(), 2u);
    // Win_C's file is replaced by one the user made.
    WriteFile("C:\\Nodes\\Win_C.x", "Win_C\r\n");
    // The rename puts a different file at Win_C with the same content, so it is no longer the file
    // its mark was taken from.
    std::filesystem::rename(Host("C:\\Nodes\\Win_C.x"), Host("C:\\Nodes\\Win_C"));
  }
  // A state that names every file, without marks for the ones the relay did not make
  // (the form of the previous version).
  const std::string marks = ReadFile(kStateBank).substr(ReadFile(kStateBank).find("Node file marks="));
  // The rewritten state names all four files but keeps only the marks the relay wrote, for Win_B
  // and Win_C.
  WriteFile(kStateBank, "Epoch=1\r\nSenders=\r\nNode files=Win_B;Win_C;Win_Hand;Win_Old\r\n" +
                            marks);
  RelayState state = Restarted();
  NodeFiles files(state);
  files.Open("C:\\Nodes");
  // Win_B matches its mark and is removed. Win_C's mark no longer matches, so it stays despite its
  // relay-form content. Win_Old has no mark and is removed, its content being in the relay's form.
  // Win_Hand stays.
  files.RemoveAll();
  EXPECT_EQ(FilesIn("C:\\Nodes"), (std::vector<std::string>{"Win_C", "Win_Hand"}));
  EXPECT_EQ(ReadFile("C:\\Nodes\\Win_Hand"), "made by hand\n");
  EXPECT_TRUE(Restarted().NodeFiles().empty()) << "forgotten, not deleted";
}

}  // namespace
}  // namespace ravlen::relay
