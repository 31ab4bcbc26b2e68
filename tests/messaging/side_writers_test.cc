// A writer that keeps a removal's side file open (a program that had the queue open
// when it was moved aside, and never closes it): its unfinished entry holds the queue
// back for a bounded time only, and its entries never grow the journal without bound.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "messaging/file.h"
#include "messaging/side_writers.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

constexpr char kQueue[] = "C:\\App\\Q.POF";
constexpr char kStem[] = "C:\\TEMP\\DAV.Q.POF.1.ABC";
const std::string kOne = EntryBytes("one");
const std::string kTwo = EntryBytes("two");

// How the journal names the file that its last landing staged, which is no longer the
// queue file (later removals replaced it).
enum class StagedName {
  kNoFile,          // an identity that no file has
  kInodeReusedLater,  // the queue file's device and inode, which it got after the staged
                      // file was deleted, with another birth time
};

// The state that a removal of ours leaves when it ends after landing "two" as the queue,
// with "one" taken: the moved-aside file holds both, and a writer that had the queue
// open keeps it open. `earlier` goes in the journal before that landing.
class SideWritersTest : public QueueTest, public ::testing::WithParamInterface<StagedName> {
 protected:
  void SetUpRemoval(const std::string& aside_tail, const std::string& earlier = "") {
    WriteFile(kQueue, kTwo);
    std::string staged = "1:1";
    if (GetParam() == StagedName::kInodeReusedLater) {
      struct stat st;
      ASSERT_EQ(stat(Host(kQueue).c_str(), &st), 0);
      staged = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":1";
    }
    WriteFile(std::string(kStem) + ".TMP", kOne + kTwo + aside_tail);
    WriteFile(std::string(kStem) + ".JNL",
              "queue " + std::string(kQueue) + "\r\n" + earlier + "land " + LandingNumber(earlier) +
                  " " + staged + " Q=" + std::to_string(kTwo.size()) +
                  " TMP=" + std::to_string(kOne.size() + kTwo.size()) + " ok\r\n");
    writer_ = open(Host(std::string(kStem) + ".TMP").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer_, 0);
  }
  ~SideWritersTest() override {
    if (writer_ >= 0) close(writer_);
  }

  static std::string LandingNumber(const std::string& earlier) {
    return std::to_string(std::count(earlier.begin(), earlier.end(), '\n') / 2 + 1);
  }
  void Write(const std::string& bytes) const {
    ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    close(writer_);
    writer_ = -1;
  }
  std::int64_t JournalSize() const {
    return static_cast<std::int64_t>(ReadFile(std::string(kStem) + ".JNL").size());
  }

  int writer_ = -1;
};

// Held back while the writer is at work, for kMaxHoldBackMs from the moment its entry
// was first seen, however it grows meanwhile; then the queue goes on (said once), and
// the entry lands when finished.
TEST_P(SideWritersTest, AnUnfinishedEntryHoldsTheQueueBackForABoundedTime) {
  SetUpRemoval(kHeader + "\r\nunfin");
  ::testing::internal::CaptureStderr();
  // The clock runs on as well: half the bound leaves room for any pause between calls.
  const std::int64_t half = File::kMaxHoldBackMs / 2;
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::nullopt);
  fault_.AdvanceMonotonic(half);
  Write("ish");  // it grows: the writer is still at work
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::nullopt);
  fault_.AdvanceMonotonic(half);
  // The bound counts from the entry's first byte, not from its last growth.
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>("two\r\n"));
  File::AppendEntry(kQueue, "three");
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>("three\r\n"));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("kept open"), std::string::npos) << said;

  File::AppendEntry(kQueue, "four");
  Write("ed\r\n");
  CloseWriter();
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>("unfinished\r\n"));
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>("four\r\n"));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// Each call that finds a new whole entry in a side file still open lands it, with one
// journal line. Past half the journal's bound, entries of open side files wait for the
// writer to close, and the queue goes on meanwhile.
TEST_P(SideWritersTest, AWriterThatKeepsWritingCannotGrowTheJournalWithoutBound) {
  std::string earlier;
  for (int k = 1; earlier.size() <= 40 * 1024; ++k) {
    earlier += "land " + std::to_string(k) + " 1:1 TMP=" + std::to_string(kOne.size()) +
               " ok\r\nabort " + std::to_string(k) + "\r\n";
  }
  SetUpRemoval("", earlier);
  const std::int64_t journal = JournalSize();
  for (int tick = 0; tick < 5; ++tick) {
    Write(EntryBytes("late" + std::to_string(tick)));
    File::AppendEntry(kQueue, "new" + std::to_string(tick));
    const std::string taken = tick == 0 ? "two\r\n" : "new" + std::to_string(tick - 1) + "\r\n";
    EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>(taken)) << tick;
    EXPECT_EQ(JournalSize(), journal) << tick;
  }
  CloseWriter();
  std::vector<std::string> rest;
  for (int call = 0; call < 8; ++call) {
    std::optional<std::string> top = File::TakeTopEntry(kQueue);
    if (top && !top->empty()) rest.push_back(*top);
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"late0\r\n", "late1\r\n", "late2\r\n", "late3\r\n",
                                            "late4\r\n", "new4\r\n"}));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// A later removal replaced the queue file with one whose entries do not line up with
// the landing's bytes; the writer has closed its side file. Its late entry lands whole,
// and so does every entry of the queue file, whatever inode the queue file has.
TEST_P(SideWritersTest, LateEntriesAndALaterQueueFileLandWhole) {
  SetUpRemoval(EntryBytes("late"));
  WriteFile(kQueue, EntryBytes("a longer entry than two") + EntryBytes("three"));
  CloseWriter();
  std::vector<std::string> taken;
  for (int call = 0; call < 6; ++call) {
    std::optional<std::string> top = File::TakeTopEntry(kQueue);
    if (top && !top->empty()) taken.push_back(*top);
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"late\r\n", "a longer entry than two\r\n",
                                             "three\r\n"}));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(StagedNames, SideWritersTest,
                         ::testing::Values(StagedName::kNoFile, StagedName::kInodeReusedLater),
                         [](const ::testing::TestParamInfo<StagedName>& info) {
                           return info.param == StagedName::kNoFile ? "NoFile" : "InodeReusedLater";
                         });

}  // namespace
}  // namespace ravlen::testing
