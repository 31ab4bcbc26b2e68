// The proof that no single failing file step loses a databank: every rewrite (and
// every change built on one) is run once cleanly to count its file steps, then once
// for every step with just that call failing. Afterwards the databank must hold its
// old bytes or exactly its new content, and no swap or other stray file may be left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "databank/data.h"
#include "databank/serials.h"
#include "databank_fixture.h"

namespace ravlen::Data::testing {
namespace {

namespace fs = std::filesystem;
using platform::FileOp;

// The databank path every scenario works on; each Sandbox maps it to a host file under its own
// temporary drives, so the same path never reaches a file of another run.
const char kDb[] = "C:\\Data\\Node.db";

// One change under test. `run` takes no arguments and always works on kDb, so the Sandbox that is
// live when it is called decides which host file it touches. `after` is the exact text a clean run
// must leave, with every line ended by CR LF.
struct Scenario {
  std::string name;
  std::string before;
  std::function<void()> run;
  std::string after;
};

const std::vector<Scenario>& Scenarios() {
  // Built once, on the first call. The expected texts show each rewrite: every line whose key
  // matches (trimmed, any case) is dropped, the new property is appended at the end, and every
  // line end becomes CR LF. An empty value read by Query drops every entry of its key.
  static const std::vector<Scenario> scenarios = {
      {"Set of a present key", "A=1\r\nName=old\r\nB=2\r\nName=older\r\n",
       [] { Set(kDb, "name", "new"); }, "A=1\r\nB=2\r\nname=new\r\n"},
      {"Set of a present key to empty", "A=1\r\nName=old\rB=2", [] { Set(kDb, "Name", ""); },
       "A=1\r\nB=2\r\n"},
      {"RemoveEntry", "k=1\r\nfree text\r\nK =2\r\ny=3", [] { RemoveEntry(kDb, "k"); },
       "free text\r\ny=3\r\n"},
      {"RemoveEntry of an absent key", "a=1\rb=2", [] { RemoveEntry(kDb, "zz"); },
       "a=1\r\nb=2\r\n"},
      {"RemoveAllSerials", "Item 1=A\r\nOld Item 7=B\r\nz=1\r\n",
       [] { RemoveAllSerials(kDb, "item"); }, "z=1\r\n"},
      {"Set of a new key", "a=1", [] { Set(kDb, "n", "v"); }, "a=1\r\nn=v\r\n"},
      {"Query of an empty value", "k=\r\nx=1\r\nk=2\r\n", [] { Query(kDb, "K"); }, "x=1\r\n"},
      {"SimpleAddSerial", "Item1=old\r\nx=1\r\n", [] { SimpleAddSerial(kDb, "Item", "new", 1); },
       "x=1\r\nItem1=new\r\n"},
  };
  return scenarios;
}

// One run in a drive folder of its own, the databank on C:, the swaps in `temp`.
class Sandbox {
 public:
  // The members are built first, so scope_ has already installed env_ when the globals and folders
  // are set here. "C:\NoSuchFolder" is left uncreated on purpose, so that case runs with a swap
  // folder that does not exist.
  explicit Sandbox(const std::string& temp) {
    env_.SetTime(FixedTime());
    AppFolder = "C:\\App";
    TempFolder = temp;
    DatabankTrace = false;
    fs::create_directories(drives_.Host("C:\\App"));
    fs::create_directories(drives_.Host("C:\\Data"));
    if (temp != "C:\\NoSuchFolder") fs::create_directories(drives_.Host(temp));
  }
  // Resets the shared folder globals, so a later Sandbox or test never inherits this run's
  // folders.
  ~Sandbox() {
    AppFolder.clear();
    TempFolder.clear();
  }

  TestEnv& env() { return env_; }

  void Write(const std::string& bytes) {
    std::ofstream(drives_.Host(kDb), std::ios::binary) << bytes;
  }

  // Returns nullopt when the databank cannot be opened. A nullopt never equals a string, so a
  // databank that a failed run deleted counts as lost in the checks.
  std::optional<std::string> Read() const {
    std::ifstream in(drives_.Host(kDb), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Every file on every drive other than the databank (and the folders' own).
  std::vector<std::string> StrayFiles() const {
    // Covers the swap folders on both C: and D:, so a swap left on either drive is reported. Empty
    // folders are not listed.
    std::vector<std::string> stray;
    std::string db = drives_.Host(kDb);
    for (const auto& entry : fs::recursive_directory_iterator(drives_.root()))
      if (entry.is_regular_file() && entry.path().string() != db)
        stray.push_back(entry.path().string());
    return stray;
  }

 private:
  platform::TempDrives drives_;
  TestEnv env_;
  // Must stay below env_. Members are built in declaration order and destroyed in reverse, so the
  // scope is installed after env_ exists and removed before env_ goes away.
  platform::ScopedEnv scope_{&env_};
};

// `tried` counts Check calls. `safe` counts those where the databank was kept and no stray file
// was left.
struct Tally {
  int tried = 0;
  int safe = 0;
};

// Runs the scenario with `fault` set up first; records whether it stayed safe.
void Check(const Scenario& s, const std::string& temp, const std::string& what,
           const std::function<void(platform::FaultEnv&)>& fault, Tally* tally) {
  // A fresh sandbox for each injection, so files left by one fault never reach the next check.
  Sandbox box(temp);
  box.Write(s.before);
  // Restarts the counts, so "call n" is numbered from the scenario's own first call, the same way
  // the clean run counted it.
  box.env().ResetCounts();
  fault(box.env());
  s.run();
  // Faults are cleared before the checks, so the test's own reads are never failed.
  box.env().ClearFaults();
  std::optional<std::string> now = box.Read();
  bool kept = now == s.before || now == s.after;
  std::vector<std::string> stray = box.StrayFiles();
  ++tally->tried;
  if (kept && stray.empty()) ++tally->safe;
  EXPECT_TRUE(kept) << s.name << ", swaps in " << temp << ", " << what << ": databank is "
                    << (now ? "[" + *now + "]" : "missing");
  // The streamed message is only built when the expectation fails, so stray.front() is only called
  // on a non-empty list.
  EXPECT_TRUE(stray.empty()) << s.name << ", swaps in " << temp << ", " << what
                             << ": left behind " << stray.front();
}

TEST(FaultInjectionTest, EverySingleFailingFileStepLeavesTheOldOrTheNewDatabank) {
  Tally tally;
  // Runs every scenario twice: once with the swap folder on the databank's drive, once on another
  // drive.
  for (const std::string temp : {"C:\\Temp", "D:\\Temp"}) {
    for (const Scenario& s : Scenarios()) {
      // Zero-initialised, so an operation that the clean run never uses gets no injection.
      int counts[static_cast<int>(FileOp::kCount)] = {};
      {
        // The clean run has its own scope, so its sandbox is torn down before any injection
        // sandbox is built.
        Sandbox clean(temp);
        clean.Write(s.before);
        clean.env().ResetCounts();
        s.run();
        // ASSERT_EQ returns from the test on a mismatch, so no injection runs against a wrong
        // expectation.
        ASSERT_EQ(clean.Read(), s.after) << s.name << " (clean run, swaps in " << temp << ")";
        for (int op = 0; op < static_cast<int>(FileOp::kCount); ++op)
          counts[op] = clean.env().Count(static_cast<FileOp>(op));
      }
      for (int op = 0; op < static_cast<int>(FileOp::kCount); ++op) {
        // Call numbers start at 1. If the clean run made 3 write calls, three checks follow, with
        // call 1, call 2 and call 3 failing in turn.
        for (int n = 1; n <= counts[op]; ++n) {
          FileOp file_op = static_cast<FileOp>(op);
          // The lambda captures file_op and n by reference. Check calls it before returning, so
          // both are still live when it runs.
          Check(s, temp,
                std::string(platform::FileOpName(file_op)) + " call " + std::to_string(n) +
                    " failing",
                [&](platform::FaultEnv& env) { env.FailNth(file_op, n); }, &tally);
        }
      }
    }
  }
  std::cout << tally.tried << " injection points tried, " << tally.safe << " safe\n";
  ::testing::Test::RecordProperty("injection_points", tally.tried);
  EXPECT_EQ(tally.tried, tally.safe);
  // Guards against the clean-run counts silently dropping to zero, which would leave nothing to
  // check.
  EXPECT_GT(tally.tried, 100);
}

// For each scenario: a swap folder that does not exist, one on a drive that does not exist, one
// that cannot be listed, and one on another drive. Each must still leave the old or the new
// databank and no stray file.
TEST(FaultInjectionTest, AMissingOrUnlistableTempFolderLeavesTheDatabankAlone) {
  Tally tally;
  for (const Scenario& s : Scenarios()) {
    Check(s, "C:\\NoSuchFolder", "TempFolder missing", [](platform::FaultEnv&) {}, &tally);
    Check(s, "Q:\\Temp", "TempFolder on a drive that is not there", [](platform::FaultEnv&) {},
          &tally);
    Check(s, "C:\\Temp", "TempFolder cannot be listed",
          [](platform::FaultEnv& env) { env.FailAlways(FileOp::kList, true); }, &tally);
    Check(s, "D:\\Temp", "TempFolder on another drive", [](platform::FaultEnv&) {}, &tally);
  }
  std::cout << tally.tried << " folder cases tried, " << tally.safe << " safe\n";
  EXPECT_EQ(tally.tried, tally.safe);
}

TEST(FaultInjectionTest, ARewriteThatCannotCompleteKeepsTheOldDatabank) {
  // Faults that last: every call of the step fails, so the rewrite cannot succeed.
  for (const Scenario& s : Scenarios()) {
    // Six operations are made to fail on every call. A fresh sandbox per operation keeps the
    // faults of one from reaching the next.
    for (FileOp op : {FileOp::kCreate, FileOp::kWrite, FileOp::kClose, FileOp::kReplace,
                      FileOp::kOpenRead, FileOp::kRead}) {
      Sandbox box("C:\\Temp");
      box.Write(s.before);
      box.env().FailAlways(op, true);
      s.run();
      box.env().ClearFaults();
      std::optional<std::string> now = box.Read();
      EXPECT_TRUE(now == s.before || now == s.after)
          << s.name << ", every " << platform::FileOpName(op) << " failing";
      EXPECT_TRUE(box.StrayFiles().empty()) << s.name << ", every " << platform::FileOpName(op);
    }
  }
}

}  // namespace
}  // namespace ravlen::Data::testing
