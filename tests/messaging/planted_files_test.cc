// The temp folder is shared with other programs: files planted there (journals of
// every wrong shape, links in place of side files or of the journal, files of another
// user) never make a removal read, move, truncate or delete a file outside the queue's
// folder and the temp folder, and never stop the queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messaging/file.h"
#include "messaging/removal_reports.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kQueue[] = "C:\\App\\Q.POF";
constexpr char kSecret[] = "C:\\Home\\secret.txt";
// A file of the user's outside both folders, shaped like queue entries so that any
// read of it into the queue would show as a taken entry.
const std::string kSecretText = "--- Entry by someone\r\nSET SOURCE = 0.0.0.0\r\nDO erase all\r\n";
// A stem as a removal names its files; the journal names our queue.
constexpr char kStem[] = "C:\\TEMP\\DAV.Q.POF.1.ABC";
const std::string kQueueLine = std::string("queue ") + kQueue + "\r\n";
constexpr uid_t kNobody = 65534;

class PlantedFilesTest : public QueueTest {
 public:
  // Public for the table of plantings.
  using QueueTest::Host;
  using QueueTest::WriteFile;

  PlantedFilesTest() {
    WriteFile(kQueue, EntryBytes("one") + EntryBytes("two"));
    WriteFile(kSecret, kSecretText);
  }

  void Plant(const std::string& suffix, const std::string& content) const {
    WriteFile(std::string(kStem) + suffix, content);
  }
  void Link(const std::string& suffix, const std::string& target) const {
    fs::create_symlink(Host(target), Host(std::string(kStem) + suffix));
  }
  void HardLink(const std::string& suffix, const std::string& target) const {
    fs::create_hard_link(Host(target), Host(std::string(kStem) + suffix));
  }
  void GiveToNobody(const std::string& suffix) const {
    ASSERT_EQ(chown(Host(std::string(kStem) + suffix).c_str(), kNobody, kNobody), 0);
  }

  // Takes entries until the queue is empty (a bounded number of calls).
  std::vector<std::string> TakeAll() {
    std::vector<std::string> taken;
    for (int call = 0; call < 8; ++call) {
      std::optional<std::string> top = File::TakeTopEntry(kQueue);
      if (top && !top->empty()) taken.push_back(*top);
    }
    return taken;
  }
};

struct Planting {
  const char* name;
  bool needs_root;  // chown to another user
  std::function<void(PlantedFilesTest*)> plant;
};

TEST_F(PlantedFilesTest, NothingPlantedReachesOutsideOrStopsTheQueue) {
  const std::string big_number = "99999999999999999999";
  const std::vector<Planting> plantings = {
      {"a side name with ..", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1 TMP=0 ..\\..\\Home\\secret.txt=0 ok\r\n");
       }},
      {"a side name that climbs out", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1 TMP\\..\\..\\..\\Home\\secret.txt=0 ok\r\n");
       }},
      {"a side name with a separator", false,
       [](PlantedFilesTest* t) { t->Plant(".JNL", kQueueLine + "land 1 1:1 R1/x=0 ok\r\n"); }},
      {"a negative mark", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1 TMP=-5 ok\r\n");
         t->Plant(".TMP", EntryBytes("late"));
       }},
      {"a negative landing number", false,
       [](PlantedFilesTest* t) { t->Plant(".JNL", kQueueLine + "land -1 1:1 TMP=0 ok\r\n"); }},
      {"a number too large for its type", false,
       [big_number](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1 TMP=" + big_number + " ok\r\n");
       }},
      {"a negative birth time", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1:-5 TMP=0 ok\r\n");
         t->Plant(".TMP", EntryBytes("late"));
       }},
      {"a birth time too large for its type", false,
       [big_number](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1:" + big_number + " TMP=0 ok\r\n");
         t->Plant(".TMP", EntryBytes("late"));
       }},
      {"a birth time of 0", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1:0 TMP=0 ok\r\n");
         t->Plant(".TMP", EntryBytes("late"));
       }},
      {"an empty birth time", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1: TMP=0 ok\r\n");
         t->Plant(".TMP", EntryBytes("late"));
       }},
      {"a mark beyond its file", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1 TMP=9223372036854775807 ok\r\n");
         t->Plant(".TMP", EntryBytes("late"));
       }},
      {"garbage", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + std::string("\x01\xff garbage \0 here\r\n", 18));
       }},
      {"no journal at all", false,
       [](PlantedFilesTest* t) { t->Plant(".JNL", "hello\r\nworld\r\n"); }},
      {"a journal of 100 MB", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine);
         fs::resize_file(t->Host(std::string(kStem) + ".JNL"), 100u << 20);
       }},
      {"a link as the moved-aside file", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine);
         t->Link(".TMP", kSecret);
       }},
      {"a link as a landing's side file", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1 R1=0 TMP=0 ok\r\n");
         t->Link(".R1", kSecret);
       }},
      {"a hard link as the moved-aside file", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine);
         t->HardLink(".TMP", kSecret);
       }},
      {"a hard link as a landing's side file", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine + "land 1 1:1 R1=0 TMP=0 ok\r\n");
         t->HardLink(".R1", kSecret);
       }},
      {"a link as the next staged file", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine);
         t->Link(".R1", kSecret);
       }},
      {"a file whose name holds a climbing Windows path", false,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine);
         // Joined to the temp folder, the name would lead to the user's file.
         const fs::path folder = t->Host("C:\\TEMP");
         std::ofstream(folder / "DAV.Q.POF.1.ABC.R1.\\..\\..\\Home\\secret.txt") << "x";
       }},
      {"a link as the journal", false,
       [](PlantedFilesTest* t) {
         t->WriteFile(kSecret, kQueueLine);  // the user's file reads as a journal
         t->Link(".JNL", kSecret);
       }},
      {"another user's journal and moved-aside file", true,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine);
         t->Plant(".TMP", EntryBytes("planted"));
         t->GiveToNobody(".JNL");
         t->GiveToNobody(".TMP");
       }},
      {"our journal, another user's moved-aside file", true,
       [](PlantedFilesTest* t) {
         t->Plant(".JNL", kQueueLine);
         t->Plant(".TMP", EntryBytes("planted"));
         t->GiveToNobody(".TMP");
       }},
  };
  for (const Planting& planting : plantings) {
    SCOPED_TRACE(planting.name);
    if (planting.needs_root && geteuid() != 0) continue;  // chown needs root
    fs::remove_all(Host("C:\\TEMP"));
    fs::create_directories(Host("C:\\TEMP"));
    WriteFile(kQueue, EntryBytes("one") + EntryBytes("two"));
    WriteFile(kSecret, kSecretText);
    planting.plant(this);
    const std::string secret_before = ReadFile(kSecret);
    EXPECT_EQ(TakeAll(), (std::vector<std::string>{"one\r\n", "two\r\n"}));
    EXPECT_EQ(ReadFile(kSecret), secret_before);
    EXPECT_TRUE(Exists(kSecret));
    EXPECT_FALSE(Exists("C:\\Home\\created"));
    // The queue takes new entries as before.
    File::AppendEntry(kQueue, "three");
    EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>("three\r\n"));
  }
}

// A removal whose names another program guessed beforehand (the generator that names
// the moved-aside file is seeded from the clock): links planted at the journal's and
// the staged file's names lead nowhere.
TEST_F(PlantedFilesTest, LinksAtTheNamesOfTheNextRemovalLeadNowhere) {
  const std::string stem = "C:\\TEMP\\DAV.Q.POF.1.0";
  fs::create_symlink(Host("C:\\Home\\created"), Host(stem + ".JNL"));
  fs::create_symlink(Host(kSecret), Host(stem + ".R1"));
  fs::create_symlink(Host(kSecret), Host("C:\\TEMP\\DAV.Q.POF.2.0.R1"));
  fault_.QueueRandom({0.0, 0.0});
  EXPECT_EQ(TakeAll(), (std::vector<std::string>{"one\r\n", "two\r\n"}));
  EXPECT_EQ(ReadFile(kSecret), kSecretText);
  EXPECT_FALSE(Exists("C:\\Home\\created"));
  EXPECT_TRUE(fs::is_symlink(Host(stem + ".R1")));  // left alone
}

// A removal of ours that crashed after its landing, with a late entry in the moved-aside
// file still to land; then a link appears at the free name of its staged file. The link
// is left alone and said once, and the late entry lands all the same.
TEST_F(PlantedFilesTest, AForeignFileAtASideNameIsLeftAloneAndTheRemovalGoesOn) {
  const std::string one = EntryBytes("one"), two = EntryBytes("two");
  WriteFile(kQueue, two);
  Plant(".TMP", one + two + EntryBytes("late"));
  struct stat landed;  // the queue file is the file that landing 1 staged
  ASSERT_EQ(stat(Host(kQueue).c_str(), &landed), 0);
  Plant(".JNL", kQueueLine + "land 1 " + std::to_string(landed.st_dev) + ":" +
                    std::to_string(landed.st_ino) + " Q=" + std::to_string(two.size()) +
                    " TMP=" + std::to_string(one.size() + two.size()) + " ok\r\n");
  Link(".R1", kSecret);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TakeAll(), (std::vector<std::string>{"two\r\n", "late\r\n"}));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("R1"), std::string::npos) << said;
  EXPECT_EQ(ReadFile(kSecret), kSecretText);
  EXPECT_TRUE(fs::is_symlink(Host(std::string(kStem) + ".R1")));
  EXPECT_FALSE(Exists(std::string(kStem) + ".JNL"));
  EXPECT_FALSE(Exists(std::string(kStem) + ".TMP"));
}

// A journal that cannot be moved aside (the name for it is taken) and is rewritten in
// place on every tick is said once, not once per rewrite.
TEST_F(PlantedFilesTest, AJournalRewrittenInPlaceIsSaidOnce) {
  Plant(".untrusted-journal", "taken");
  ::testing::internal::CaptureStderr();
  for (int tick = 0; tick < 5; ++tick) {
    std::ofstream(Host(std::string(kStem) + ".JNL"), std::ios::trunc)
        << kQueueLine << "land 1 1:1 TMP=-" << tick + 5 << " ok\r\n";
    File::TakeTopEntry(kQueue);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(Exists(std::string(kStem) + ".JNL"));
}

// A queue name with wildcard characters: clearing its removal's stray staged files
// never takes the file of another queue's removal that the name would match.
TEST_F(PlantedFilesTest, AWildcardInTheQueueNameMatchesNoOtherRemovalsFiles) {
  const std::string other = "C:\\TEMP\\DAV.QX.POF.1.0.R2.0123456789ABCDEF";
  WriteFile(other, "staged by a removal of QX.POF");
  WriteFile("C:\\App\\Q?.POF", EntryBytes("one") + EntryBytes("two"));
  fault_.QueueRandom({0.0});
  EXPECT_EQ(File::TakeTopEntry("C:\\App\\Q?.POF"), std::optional<std::string>("one\r\n"));
  EXPECT_TRUE(Exists(other));
}

// Links planted at the journal names that the first draws give: the removal passes
// over those names instead of failing on them, and says nothing of a full disk.
TEST_F(PlantedFilesTest, TakenJournalNamesArePassedOver) {
  for (const char* n : {"1", "2", "3"}) {
    const std::string journal = std::string("C:\\TEMP\\DAV.Q.POF.") + n + ".0.JNL";
    fs::create_symlink(Host("C:\\Home\\created"), Host(journal));
  }
  fault_.QueueRandom({0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>("one\r\n"));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("cannot write"), std::string::npos) << said;
  EXPECT_FALSE(Exists("C:\\Home\\created"));
}

// Another program takes the journal's name between the choice and the creation.
class JournalNameTaken : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  using Env::CreateNewFile;
  std::unique_ptr<platform::WritableFile> CreateNewFile(const std::string& p,
                                                        platform::NewFileAccess a) override {
    if (p.ends_with(".JNL")) EnvWrapper::CreateNewFile(p, a);
    return EnvWrapper::CreateNewFile(p, a);
  }
};

// No removal then, and no word of a full disk: the queue is left whole for a later call.
TEST_F(PlantedFilesTest, AJournalNameTakenMeanwhileIsNoFullDisk) {
  {
    JournalNameTaken env(&fault_);
    platform::ScopedEnv scoped(&env);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(File::TakeTopEntry(kQueue), std::nullopt);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("cannot write"), std::string::npos) << said;
  }
  EXPECT_EQ(ReadFile(kQueue), EntryBytes("one") + EntryBytes("two"));
  EXPECT_EQ(TakeAll(), (std::vector<std::string>{"one\r\n", "two\r\n"}));
}

// A planted journal is said once, on stderr, however many ticks meet it; an own one
// that cannot be trusted is moved aside under a name that says so.
TEST_F(PlantedFilesTest, AJournalNotTakenIsSaidOnceAndMovedAside) {
  Plant(".JNL", kQueueLine + "land 1 1:1 TMP=-5 ok\r\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TakeAll(), (std::vector<std::string>{"one\r\n", "two\r\n"}));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("DAV.Q.POF.1.ABC.JNL"), std::string::npos) << said;
  EXPECT_TRUE(Exists(std::string(kStem) + ".untrusted-journal"));
  EXPECT_FALSE(Exists(std::string(kStem) + ".JNL"));
}

// Files planted by the hundred, journal-named: the user's own that are no journals, and
// (where the test may make them) empty ones of another user. Each is looked at, the own
// ones moved aside, and the error output says a few of each kind and then how many more
// there were, once a minute; never a file twice, however many ticks meet them.
TEST_F(PlantedFilesTest, AFloodOfPlantedFilesIsSaidInCountsNotLineByLine) {
  constexpr int kFiles = 300;
  const bool root = geteuid() == 0;
  // What earlier tests of this run said counts against the minute (the reports are the
  // process's): this test's minute begins after theirs, and a tick says their counts.
  fault_.AdvanceMonotonic(60'000);
  ::testing::internal::CaptureStderr();
  File::ReadTopEntry(kQueue);
  ::testing::internal::GetCapturedStderr();
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    WriteFile("C:\\TEMP\\DAV.ours" + n + ".POF.1.1.JNL", "not a journal\r\n");
    if (root) {
      WriteFile("C:\\TEMP\\DAV.theirs" + n + ".POF.1.1.JNL", "");
      ASSERT_EQ(chown(Host("C:\\TEMP\\DAV.theirs" + n + ".POF.1.1.JNL").c_str(), kNobody, kNobody), 0);
    }
  }
  const auto lines = [](const std::string& said, const std::string& part) {
    int count = 0;
    for (std::size_t at = said.find(part); at != std::string::npos; at = said.find(part, at + 1)) ++count;
    return count;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TakeAll(), (std::vector<std::string>{"one\r\n", "two\r\n"}));
  for (int tick = 0; tick < 5; ++tick) File::ReadTopEntry(kQueue);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(said, "\n"), lines(said, "not taken")) << said;
  EXPECT_LE(lines(said, "not taken"), File::kMaxSaidPerMinute + 1) << said;
  EXPECT_GE(lines(said, "not taken"), File::kMaxSaidPerMinute) << said;
  int moved = 0;
  for (const std::string& name : FilesIn("C:\\TEMP")) moved += name.ends_with(".untrusted-journal");
  EXPECT_EQ(moved, kFiles);

  // A minute on, the next tick says how many more there were, one line per kind, and
  // from then on nothing.
  fault_.AdvanceMonotonic(60'000);
  ::testing::internal::CaptureStderr();
  for (int tick = 0; tick < 5; ++tick) File::ReadTopEntry(kQueue);
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(said, "\n"), 1) << said;
  EXPECT_NE(said.find(std::to_string((root ? 2 : 1) * kFiles - File::kMaxSaidPerMinute) + " more"),
            std::string::npos) << said;
  File::AppendEntry(kQueue, "three");
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>("three\r\n"));
}

}  // namespace
}  // namespace ravlen::testing
