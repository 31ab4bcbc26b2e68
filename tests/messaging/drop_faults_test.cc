// Removal of the top entry under injected file faults: whatever step fails, the queue
// ends up holding every entry it held, less at most the top one, and a removal that
// did not happen is reported as such and can be finished by a later call.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "messaging/file.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

using platform::FileOp;

const std::string kTop = "one\r\n";
const std::string kRest = EntryBytes("two\r\nlines") + EntryBytes("three");
const std::string kOriginal = EntryBytes("one") + kRest;

// Every file step that a removal takes.
const std::vector<FileOp> kSteps = {FileOp::kListedName, FileOp::kRename, FileOp::kOpenRead,
                                    FileOp::kRead,       FileOp::kCreate, FileOp::kAppendOpen,
                                    FileOp::kWrite,      FileOp::kClose,  FileOp::kDelete,
                                    FileOp::kReplace};

struct Point {
  FileOp op;
  int n;
};

// How often `part` occurs in `text`.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Describe(const std::vector<Point>& points) {
  std::string text;
  for (const Point& p : points) {
    text += std::string(platform::FileOpName(p.op)) + " #" + std::to_string(p.n) + " ";
  }
  return text;
}

class DropFaultsTest : public QueueTest {
 protected:
  void Reset() {
    fault_.ClearFaults();
    std::filesystem::remove_all(Host("C:\\TEMP"));
    std::filesystem::create_directories(Host("C:\\TEMP"));
    WriteFile("C:\\App\\Q.POF", kOriginal);
    fault_.ResetCounts();
  }

  // The calls of each step that one removal without faults makes.
  std::vector<Point> InjectionPoints() {
    Reset();
    EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::optional<std::string>(kTop));
    std::vector<Point> points;
    for (FileOp op : kSteps) {
      for (int n = 1; n <= fault_.Count(op); ++n) points.push_back({op, n});
    }
    return points;
  }

  // Runs one removal with the given faults; true when the queue then holds exactly
  // the entries it should, the result says truly whether the top entry went, no
  // temporary file is left, and (when it did not go) a later call removes it.
  bool RemovalKeepsEveryEntry(const std::vector<Point>& faults) {
    Reset();
    for (const Point& p : faults) fault_.FailNth(p.op, p.n);
    std::optional<std::string> taken = File::TakeTopEntry("Q.POF");
    fault_.ClearFaults();
    const std::string queue = ReadFile("C:\\App\\Q.POF");
    const bool removed = taken == std::optional<std::string>(kTop) && queue == kRest;
    const bool kept = !taken && queue == kOriginal;
    EXPECT_TRUE(removed || kept) << Describe(faults) << "queue:\n" << queue;
    EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{}) << Describe(faults);
    if (!removed && !kept) return false;
    if (kept) {
      EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::optional<std::string>(kTop)) << Describe(faults);
      EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), kRest) << Describe(faults);
    }
    return !HasFailure();
  }
};

TEST_F(DropFaultsTest, OneFailingStepAnywhereLosesAndDoublesNothing) {
  const std::vector<Point> points = InjectionPoints();
  int sound = 0;
  for (const Point& p : points) sound += RemovalKeepsEveryEntry({p}) ? 1 : 0;
  std::printf("%zu injection points tried, %d with no entry lost or doubled beyond the one "
              "allowed (%s)\n", points.size(), sound, Describe(points).c_str());
  EXPECT_EQ(sound, static_cast<int>(points.size()));
  EXPECT_GE(points.size(), 8u);  // rename, open, read, create, write, close, delete, lookups
}

TEST_F(DropFaultsTest, TwoFailingStepsLoseAndDoubleNothing) {
  const std::vector<Point> points = InjectionPoints();
  int tried = 0, sound = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      if (points[i].op == points[j].op) continue;  // one pending fault per step
      ++tried;
      sound += RemovalKeepsEveryEntry({points[i], points[j]}) ? 1 : 0;
    }
  }
  std::printf("%d pairs of injection points tried, %d sound\n", tried, sound);
  EXPECT_EQ(sound, tried);
}

TEST_F(DropFaultsTest, AStepThatAlwaysFailsLeavesTheQueueWhole) {
  for (FileOp op : kSteps) {
    Reset();
    fault_.FailAlways(op, true);
    std::optional<std::string> taken = File::TakeTopEntry("Q.POF");
    fault_.ClearFaults();
    const std::string queue = ReadFile("C:\\App\\Q.POF");
    if (taken) {
      EXPECT_EQ(*taken, kTop) << platform::FileOpName(op);
      EXPECT_EQ(queue, kRest) << platform::FileOpName(op);
    } else {
      EXPECT_EQ(queue, kOriginal) << platform::FileOpName(op);
    }
    // A temporary file that cannot be deleted stays behind; it is never a second queue.
    if (op != FileOp::kDelete) {
      EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{}) << platform::FileOpName(op);
    }
  }
}

// Another program starts a new queue file while the old one is moved aside (here: as
// the moved-aside file is opened), and holds it for a while, so that it cannot be held
// alone (a few times).
class NewEntryDuringRemoval : public platform::EnvWrapper {
 public:
  NewEntryDuringRemoval(platform::Env* target, int refused_appends)
      : EnvWrapper(target), refused_appends_(refused_appends) {}

  std::unique_ptr<platform::ReadableFile> OpenRead(const std::string& p) override {
    AppendOnFirstTempRead(p);
    return EnvWrapper::OpenRead(p);
  }
  // The removal reads its temporary files as own files.
  std::unique_ptr<platform::ReadableFile> OpenOwnRead(const std::string& p) override {
    AppendOnFirstTempRead(p);
    return EnvWrapper::OpenOwnRead(p);
  }
  std::unique_ptr<platform::HeldFile> HoldFile(const std::string& p) override {
    if (refusing_ && refused_appends_ > 0 && p.ends_with("Q.POF")) {
      --refused_appends_;
      return nullptr;
    }
    return EnvWrapper::HoldFile(p);
  }

 private:
  void AppendOnFirstTempRead(const std::string& p) {
    if (!added_ && p.find("\\DAV.") != std::string::npos && !p.ends_with(".JNL")) {
      added_ = true;
      File::AppendEntry("Q.POF", "new");
      refusing_ = true;
    }
  }

  int refused_appends_;
  bool added_ = false;
  bool refusing_ = false;
};

// They stay behind the entries that were in the queue before them.
TEST_F(DropFaultsTest, EntriesAppendedDuringTheRemovalStay) {
  Reset();
  NewEntryDuringRemoval env(&fault_, 0);
  platform::ScopedEnv scoped(&env);
  EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::optional<std::string>(kTop));
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), kRest + EntryBytes("new"));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

TEST_F(DropFaultsTest, WhenTheRestCannotLandTheWholeQueueGoesBack) {
  Reset();
  NewEntryDuringRemoval env(&fault_, 3);
  platform::ScopedEnv scoped(&env);
  EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::nullopt);
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), kOriginal + EntryBytes("new"));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// Deleting a side file throws once the removal has landed (as a failing allocation might
// anywhere past the commit point).
class ThrowOnSideDelete : public platform::EnvWrapper {
 public:
  explicit ThrowOnSideDelete(platform::Env* target) : EnvWrapper(target) {}
  bool DeleteFile(const std::string& p) override {
    if (p.ends_with(".TMP")) throw std::runtime_error("no memory");
    return EnvWrapper::DeleteFile(p);
  }
};

// The top entry is handed out once landed; what the removal left a later call completes.
TEST_F(DropFaultsTest, AnExceptionAfterTheLandingLosesNoEntry) {
  Reset();
  {
    ThrowOnSideDelete env(&fault_);
    platform::ScopedEnv scoped(&env);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::optional<std::string>(kTop));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("no memory"), std::string::npos);
  }
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), kRest);
  EXPECT_TRUE(File::RecoverQueue("Q.POF"));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), kRest);
}

// A full disk: no write in the temp folder gets through. The removal takes nothing and
// loses nothing, says so once (one trace line, one line on stderr) however many ticks
// try, and once more when its writes work again.
TEST_F(DropFaultsTest, AFullDiskIsSaidOnceWhenWritesBeginToFailAndOnceWhenTheyWorkAgain) {
  Reset();
  File::QueueTrace = true;
  fault_.SetPathFilter("\\TEMP\\");
  fault_.FailAlways(FileOp::kWrite, true);
  ::testing::internal::CaptureStderr();
  for (int tick = 0; tick < 6; ++tick) EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::nullopt);
  const std::string failing = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(failing, "\n"), 1) << failing;
  EXPECT_EQ(Occurrences(failing, "cannot write"), 1) << failing;
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), kOriginal);

  fault_.ClearFaults();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::optional<std::string>(kTop));
  EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::optional<std::string>("two\r\nlines\r\n"));
  const std::string working = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(working, "\n"), 1) << working;
  EXPECT_EQ(Occurrences(working, "write again"), 1) << working;
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), EntryBytes("three"));

  const std::string trace = ReadFile("C:\\App\\DAV_use.log");
  EXPECT_EQ(Occurrences(trace, "cannot write"), 1) << trace;
  EXPECT_EQ(Occurrences(trace, "write again"), 1) << trace;
  File::QueueTrace = false;
}

// A disk so full that the small journal lines still go in but no staged copy of the
// queue does: said once, and not said to work again until a staged copy is written.
TEST_F(DropFaultsTest, AFullDiskIsSaidToWorkAgainOnlyWhenAStagedCopyIsWritten) {
  Reset();
  fault_.SetPathFilter(".R1.");  // the staged files
  fault_.FailAlways(FileOp::kWrite, true);
  ::testing::internal::CaptureStderr();
  for (int tick = 0; tick < 6; ++tick) EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::nullopt);
  const std::string failing = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(failing, "cannot write"), 1) << failing;
  EXPECT_EQ(Occurrences(failing, "write again"), 0) << failing;
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), kOriginal);

  fault_.ClearFaults();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(File::TakeTopEntry("Q.POF"), std::optional<std::string>(kTop));
  const std::string working = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(working, "\n"), 1) << working;
  EXPECT_EQ(Occurrences(working, "write again"), 1) << working;
}

}  // namespace
}  // namespace ravlen::testing
