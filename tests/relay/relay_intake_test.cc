// The append of a batch to the interface queue, stopped at every step the way a
// kill stops it, and settled by the next start: every text that got there is
// counted once, none that did not, whatever the program did to the queue before
// the start; only when the program has taken entries may one text, the one
// being written, stay undecided.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "messaging/file.h"
#include "state_fixture.h"

namespace ravlen::relay {
namespace {

using testing::EntryBytes;

// Thrown where the relay is killed.
struct Killed {};

// The real files, with a kill at a chosen step: the n-th time that data written
// for appending is handed to a file (Flush or Sync), half of it (or none) gets
// there and the relay stops. Nothing reaches any file after that.
class KillingEnv : public platform::EnvWrapper {
 public:
  explicit KillingEnv(Env *target) : EnvWrapper(target) {}

  void KillAt(int step, bool half) {
    steps_ = 0;
    kill_at_ = step;
    half_ = half;
    killed_ = false;
  }
  int Steps() const { return steps_; }
  // The files work again, as for the next start.
  void Disarm() {
    kill_at_ = 0;
    killed_ = false;
  }

  std::unique_ptr<platform::WritableFile> AppendFile(const std::string &path) override {
    return Wrap(EnvWrapper::AppendFile(path));
  }
  std::unique_ptr<platform::WritableFile> AppendOwnFile(const std::string &path) override {
    return Wrap(EnvWrapper::AppendOwnFile(path));
  }
  platform::LocalTime Now() override { return testing::FixedTime(); }

 private:
  class File final : public platform::WritableFile {
   public:
    File(KillingEnv *env, std::unique_ptr<platform::WritableFile> target)
        : env_(env), target_(std::move(target)) {}
    ~File() override { Close(); }
    int Handle() const override { return target_->Handle(); }
    bool Write(std::string_view data) override {
      pending_.append(data);
      return true;
    }
    bool AtLineStart() override { return target_->AtLineStart(); }
    bool HoldAlone() override { return target_->HoldAlone(); }
    bool Flush() override { return Hand() && target_->Flush(); }
    bool Sync() override { return Hand() && target_->Sync(); }
    void ReleaseHandle() override { target_->ReleaseHandle(); }
    bool Close() override {
      if (!env_->killed_) target_->Write(pending_);
      pending_.clear();
      return target_->Close();
    }

   private:
    // One step: the data reaches the file, or, at the kill, part of it does.
    bool Hand() {
      if (env_->killed_) throw Killed{};
      if (++env_->steps_ == env_->kill_at_) {
        env_->killed_ = true;
        target_->Write(std::string_view(pending_).substr(0, env_->half_ ? pending_.size() / 2 : 0));
        target_->Flush();
        pending_.clear();
        throw Killed{};
      }
      const bool written = target_->Write(pending_);
      pending_.clear();
      return written;
    }

    KillingEnv *env_;
    std::unique_ptr<platform::WritableFile> target_;
    std::string pending_;
  };

  std::unique_ptr<platform::WritableFile> Wrap(std::unique_ptr<platform::WritableFile> file) {
    if (!file) return nullptr;
    return std::make_unique<File>(this, std::move(file));
  }

  int steps_ = 0;
  int kill_at_ = 0;
  bool half_ = false;
  bool killed_ = false;
};

class IntakeTest : public StateTest {
 protected:
  KillingEnv killing_{&platform::DefaultEnv()};
  platform::ScopedEnv scoped_killing_{&killing_};

  // A text for the program, as the relay reads it from the broker.
  static Inbound ForProgram(const char *sender, MessageId id, const std::string &text,
                            std::uint64_t confirmed = 0) {
    Inbound inbound = Text(sender, std::move(id), "Ravlen: " + text, confirmed);
    CheckText(&inbound);
    return inbound;
  }
  static int Count(const std::string &text, const std::string &of) {
    int found = 0;
    for (std::size_t at = text.find(of); at != std::string::npos; at = text.find(of, at + 1)) {
      ++found;
    }
    return found;
  }
};

// Three identical texts from Win_B (7 to 9) with one from Win_C between them
// that is not for the program; the relay killed at each step of their append,
// before a step or in its middle; then, before the next start, the queue left
// alone, another program appending, or the program taking one entry or all of
// them.
TEST_F(IntakeTest, AKilledAppendIsSettledTextByText) {
  enum After { kAlone, kOtherAppends, kProgramTakesOne, kProgramTakesAll };
  const std::string entry = EntryBytes("SET SOURCE = Win_B\r\nSelect, A");
  Inbound not_for_program = Text("Win_C", {"5", 3}, "User: hello", 2);
  CheckText(&not_for_program);
  ASSERT_FALSE(not_for_program.refused.empty());
  const std::vector<Inbound> batch = {ForProgram("Win_B", {"1", 7}, "Select, A"),
                                      ForProgram("Win_B", {"1", 8}, "Select, A"), not_for_program,
                                      ForProgram("Win_B", {"1", 9}, "Select, A")};
  // The queue before the batch: another sender's entry, then Win_B's 6th text.
  auto start = [&] {
    std::filesystem::remove(Host(kStateBank));
    WriteFile(kQueue, EntryBytes("SET SOURCE = Win_D\r\nold"));
    RelayState state = Restarted();
    EXPECT_EQ(
        DeliverAll(state, kQueue, kBatch, {ForProgram("Win_B", {"1", 6}, "earlier", 5)}).front(),
        DeliveryResult::kAppended);
    return state;
  };

  int steps = 0;
  {
    RelayState state = start();
    killing_.KillAt(0, false);
    DeliverAll(state, kQueue, kBatch, batch);
    steps = killing_.Steps();
    EXPECT_EQ(Count(ReadFile(kQueue), entry), 3);
  }
  ASSERT_GE(steps, 7) << "a line and a write for each text, and the last flush";
  int undecided = 0;
  for (int step = 1; step <= steps; ++step) {
    for (bool half : {false, true}) {
      for (After after : {kAlone, kOtherAppends, kProgramTakesOne, kProgramTakesAll}) {
        const std::string what = "killed at step " + std::to_string(step) +
                                 (half ? " (half of it done)" : "") + ", then " +
                                 std::to_string(static_cast<int>(after));
        {
          RelayState state = start();
          killing_.KillAt(step, half);
          EXPECT_THROW(DeliverAll(state, kQueue, kBatch, batch), Killed) << what;
          killing_.Disarm();
        }
        const std::string left = ReadFile(kQueue);
        const int reached = Count(left, entry);
        const bool cut = !left.ends_with("\r\n");
        if (after == kOtherAppends) File::AppendEntry(kQueue, "SET SOURCE = Win_E\r\ne");
        if (after == kProgramTakesOne) {
          ASSERT_TRUE(File::TakeTopEntry(kQueue)) << what;
        }
        if (after == kProgramTakesAll) {
          for (int i = 0; i < 8 && !ReadFile(kQueue).empty(); ++i) File::TakeTopEntry(kQueue);
        }
        RelayState state = Restarted();
        const Settlement settled = RecoverIntake(state, kQueue, kBatch);
        const int in = static_cast<int>(Restarted().Sender("Win_B").done) - 6;
        EXPECT_FALSE(Restarted().PendingIntake()) << what;
        EXPECT_EQ(state.Sender("Win_B").done, Restarted().Sender("Win_B").done) << what;
        const bool took = after == kProgramTakesOne || after == kProgramTakesAll;
        if (settled.how == Recovery::kAssumed) {
          EXPECT_TRUE(took) << what;
          EXPECT_EQ(settled.texts, settled.begun) << what;
          EXPECT_TRUE(in == reached || in == reached + 1) << what << ": " << in << " " << reached;
          undecided += in != reached;
        } else {
          EXPECT_EQ(in, reached + (settled.how == Recovery::kCompleted ? 1 : 0)) << what;
          EXPECT_EQ(settled.how == Recovery::kCompleted, cut && after == kAlone) << what;
        }
        if (!took) {
          EXPECT_EQ(Count(ReadFile(kQueue), entry), in) << what << "\n" << ReadFile(kQueue);
        }
        // Win_C's text comes after Win_B's 8th: recorded with it or later, never before.
        const SenderRecord c = Restarted().Sender("Win_C");
        if (in <= 1) {
          EXPECT_EQ(c, SenderRecord{}) << what;
        } else if (in == 3) {
          EXPECT_EQ(c, (SenderRecord{"5", 3})) << what;
        }
      }
    }
  }
  EXPECT_GT(undecided, 0) << "the case that cannot be decided was met";
}

// A write that fails in the middle of a batch keeps the texts written before it
// and gives the rest back to their senders, exactly.
TEST_F(IntakeTest, AFailedWriteKeepsTheTextsBeforeIt) {
  platform::ScopedEnv fault_env(&fault_);
  fault_.SetPathFilter("in.POF");
  RelayState state = Restarted();
  // A text goes to the queue in three writes (its header and source line, the text, its
  // line end): the fourth is the second text's first.
  fault_.FailNth(platform::FileOp::kWrite, 4);
  EXPECT_EQ(DeliverAll(state, kQueue, kBatch,
                       {ForProgram("Win_B", {"1", 1}, "Select, A"),
                        ForProgram("Win_B", {"1", 2}, "Select, A"),
                        ForProgram("Win_B", {"1", 3}, "Select, A")}),
            (std::vector<DeliveryResult>{DeliveryResult::kAppended, DeliveryResult::kFailed,
                                         DeliveryResult::kFailed}));
  EXPECT_EQ(ReadFile(kQueue), EntryBytes("SET SOURCE = Win_B\r\nSelect, A"));
  EXPECT_EQ(Restarted().Sender("Win_B"), (SenderRecord{"1", 1}));
  EXPECT_FALSE(Restarted().PendingIntake());
}

// The batch file is the relay's own, but what it holds is read with care: a damaged
// line ends what the start takes from it, and a file that is no own file (a link, for
// one) is not read at all. Either way the start never counts a text that no whole,
// right line names, and never touches a file outside its own.
// The first field of a line of the batch file: where its text ends.
std::string End(const std::string &line) { return line.substr(0, line.find(' ')); }

TEST_F(IntakeTest, ADamagedBatchFileCountsOnlyWhatItsWholeLinesName) {
  const std::string outside = "C:\\App\\outside.txt";
  struct Case {
    const char *what;
    std::function<std::string(const std::string &)> second_line;  // from the right one
    std::uint64_t done;                                           // Win_B's record after the start
  };
  const Case cases[] = {
      {"as written", [](const std::string &line) { return line; }, 8},
      {"ends past the batch", [](const std::string &) { return "999999 1 8 Win_B\n"; }, 7},
      {"ends before the line above", [](const std::string &) { return "0 1 8 Win_B\n"; }, 7},
      {"a sender not in the batch", [](const std::string &l) { return End(l) + " 1 8 Win_Z\n"; },
       7},
      {"an epoch that is none", [](const std::string &l) { return End(l) + " x 8 Win_B\n"; }, 7},
      {"a number out of range",
       [](const std::string &l) { return End(l) + " 1 99999999999999999999 Win_B\n"; }, 7},
      {"an empty line", [](const std::string &) { return "\n"; }, 7},
      {"a megabyte without a line end",
       [](const std::string &) { return std::string(1 << 20, '7'); }, 7},
  };
  const std::vector<Inbound> batch = {ForProgram("Win_B", {"1", 7}, "Select, A"),
                                      ForProgram("Win_B", {"1", 8}, "Select, A"),
                                      ForProgram("Win_B", {"1", 9}, "Select, A")};
  // Win_B's 6th text in the queue, then the batch stopped with two of its texts in and
  // the line of the third written (the steps: the batch's bytes, then a line and a text
  // for each).
  auto stop_in_the_batch = [&] {
    std::filesystem::remove(Host(kStateBank));
    WriteFile(kQueue, "");
    RelayState state = Restarted();
    ASSERT_EQ(DeliverAll(state, kQueue, kBatch, {ForProgram("Win_B", {"1", 6}, "six", 5)}).front(),
              DeliveryResult::kAppended);
    killing_.KillAt(7, false);
    EXPECT_THROW(DeliverAll(state, kQueue, kBatch, batch), Killed);
    killing_.Disarm();
  };
  for (const Case &c : cases) {
    stop_in_the_batch();
    const std::uint64_t bytes = Restarted().PendingIntake()->bytes;
    const std::string file = ReadFile(kBatch);
    std::vector<std::string> lines;
    for (std::size_t at = bytes, end; at < file.size(); at = end + 1) {
      end = file.find('\n', at);
      lines.push_back(file.substr(at, end - at + 1));
    }
    ASSERT_EQ(lines.size(), 3u) << c.what;
    WriteFile(kBatch, file.substr(0, bytes) + lines[0] + c.second_line(lines[1]) + lines[2]);
    RelayState state = Restarted();
    RecoverIntake(state, kQueue, kBatch);
    EXPECT_EQ(Restarted().Sender("Win_B"), (SenderRecord{"1", c.done})) << c.what;
    EXPECT_FALSE(Restarted().PendingIntake()) << c.what;
  }

  // A link in place of the batch file: not followed; only the batch's hash is left,
  // and the batch is not in the queue whole.
  WriteFile(outside, "not the relay's");
  stop_in_the_batch();
  std::filesystem::remove(Host(kBatch));
  std::filesystem::create_symlink(Host(outside), Host(kBatch));
  RelayState state = Restarted();
  const Settlement settled = RecoverIntake(state, kQueue, kBatch);
  EXPECT_TRUE(settled.batch_lost);
  EXPECT_EQ(Restarted().Sender("Win_B"), (SenderRecord{"1", 6}));
  EXPECT_EQ(ReadFile(outside), "not the relay's");
  EXPECT_TRUE(std::filesystem::is_symlink(Host(kBatch)));
}

}  // namespace
}  // namespace ravlen::relay
