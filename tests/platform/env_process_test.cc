// The process side of Env: executable, current folder, clock, random numbers and
// starting programs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/process_start.h"
#include "platform/random_generator.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::ReadHostFile;
using testing::WriteHostFile;

// The folder must lie on Z:, where host paths outside the test drives appear, and has no trailing
// backslash; joined with the name and mapped back through HostPath, it must give the same host
// path as /proc/self/exe.
TEST(EnvProcessTest, ExecutableFolderAndNameNameThisProgram) {
  TempDrives drives;
  Env& env = DefaultEnv();
  EXPECT_EQ(env.ExecutableName(), "platform_tests");
  const std::string folder = env.ExecutableFolder();
  EXPECT_EQ(folder.substr(0, 3), "Z:\\") << folder;
  EXPECT_NE(folder.back(), '\\') << folder;
  char exe[4096];
  // readlink adds no terminating NUL, so the string is built from exactly n bytes.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  EXPECT_EQ(env.HostPath(folder + "\\" + env.ExecutableName()), std::string(exe, n));
}

// The probe prints "<folder>|<name>"; started through a symlink, it must report the link's folder
// and name, not those of the file the link leads to.
TEST(EnvProcessTest, ProgramStartedThroughALinkLivesInTheLinksFolder) {
  TempDrives drives;
  drives.MakeFolder("C:\\Ravlen");
  const std::string link = drives.Host("C:\\Ravlen\\ravlen");
  ASSERT_EQ(symlink(RAVLEN_EXECUTABLE_PROBE, link.c_str()), 0);
  const std::string report = drives.root() + "/report";
  // Started by its full path, and by a path relative to the current folder.
  for (const std::string& start : {"'" + link + "'", std::string("./Ravlen/ravlen")}) {
    // The shell first changes into the host folder of C:\, so "./Ravlen/ravlen" resolves to the
    // same link as the full path does.
    const std::string run =
        "cd '" + drives.Host("C:\\") + "' && " + start + " >'" + report + "'";
    ASSERT_EQ(std::system(run.c_str()), 0) << run;
    EXPECT_EQ(ReadHostFile(report), "C:\\Ravlen|ravlen") << start;
  }
  // Started by the file itself, it lives in the file's folder.
  ASSERT_EQ(std::system((std::string(RAVLEN_EXECUTABLE_PROBE) + " >'" + report + "'").c_str()), 0);
  // Started directly, the probe lives outside the test drives and so on Z:.
  EXPECT_EQ(ReadHostFile(report).substr(0, 3), "Z:\\");
  // 17 is the length of "|executable_probe": one bar plus sixteen letters.
  EXPECT_EQ(ReadHostFile(report).substr(ReadHostFile(report).size() - 17), "|executable_probe");
}

TEST(EnvProcessTest, CurrentFolderOutsideTheDrivesIsOnZ) {
  TempDrives drives;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string expected = "Z:" + std::string(cwd);
  for (char& c : expected) c = c == '/' ? '\\' : c;
  if (std::string(cwd) == "/") expected = "Z:\\";
  EXPECT_EQ(DefaultEnv().CurrentFolder(), expected);
}

// The clock may tick between the two time() readings, so Now has to match the local time of any
// one whole second in that span; tm_year counts from 1900 and tm_mon from 0, hence the offsets.
TEST(EnvProcessTest, NowIsTheLocalTime) {
  time_t before = time(nullptr);
  LocalTime now = DefaultEnv().Now();
  time_t after = time(nullptr);
  struct tm tm;
  bool matches = false;
  for (time_t t = before; t <= after; ++t) {
    localtime_r(&t, &tm);
    matches = matches || (now.year == tm.tm_year + 1900 && now.month == tm.tm_mon + 1 &&
                          now.day == tm.tm_mday && now.hour == tm.tm_hour &&
                          now.minute == tm.tm_min && now.second == tm.tm_sec);
  }
  EXPECT_TRUE(matches);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}

// ScopedEnv instances nest: each one, on leaving its scope, puts back the Env that was current
// before it, innermost first.
TEST(EnvProcessTest, ScopedEnvInstallsAndRestores) {
  EXPECT_EQ(&Current(), &DefaultEnv());
  FaultEnv outer(&DefaultEnv());
  {
    ScopedEnv use_outer(&outer);
    EXPECT_EQ(&Current(), &outer);
    FaultEnv inner(&outer);
    {
      ScopedEnv use_inner(&inner);
      EXPECT_EQ(&Current(), &inner);
    }
    EXPECT_EQ(&Current(), &outer);
  }
  EXPECT_EQ(&Current(), &DefaultEnv());
}

TEST(RandomTest, FixedStartAndReseedRepeat) {
  RandomGenerator a, b;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.Next(), b.Next()) << "value " << i;
  a.Reseed(12345.678);
  b.Reseed(12345.678);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.Next(), b.Next()) << "value " << i;
  b.Reseed(12345.679);
  EXPECT_NE(a.Next(), b.Next());
  a.Reseed(-0.0);
  b.Reseed(0.0);
  EXPECT_EQ(a.Next(), b.Next());
  // The sequence is part of the program's behaviour: it must not change between
  // builds or library versions.
  RandomGenerator fresh;
  // Pins the first raw 64-bit output of a fresh generator, so any change to the algorithm or its
  // start state fails here.
  EXPECT_EQ(fresh.NextBits(), 0x99ec5f36cb75f2b4ULL);
}

// r lies in [0, 1), so r * 10 truncates to a bucket from 0 to 9; 100000 draws put about 10000 in
// each, and 600 is about six binomial standard deviations (sqrt(100000 * 0.1 * 0.9) ≈ 95).
TEST(RandomTest, ValuesLieInTheUnitIntervalAndSpreadOverIt) {
  RandomGenerator random;
  int buckets[10] = {};
  for (int i = 0; i < 100000; ++i) {
    double r = random.Next();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    ++buckets[static_cast<int>(r * 10)];
  }
  for (int count : buckets) EXPECT_NEAR(count, 10000, 600);
}

// The program-wide generator behind Env::Random, reseeded, must give the same values as a
// standalone RandomGenerator given the same seed.
TEST(RandomTest, TheProgramGeneratorReseeds) {
  Env& env = DefaultEnv();
  env.Reseed(43200.5);
  const double first = env.Random(), second = env.Random();
  env.Reseed(43200.5);
  EXPECT_EQ(env.Random(), first);
  EXPECT_EQ(env.Random(), second);
  RandomGenerator same;
  same.Reseed(43200.5);
  EXPECT_EQ(same.Next(), first);
}

// Spaces and tabs separate words; double quotes group text with spaces and are dropped, even in
// mid-word ("a\"b c\"d" gives "ab cd"); empty quotes give an empty word, and an empty line gives
// no words.
TEST(SplitCommandLineTest, WordsAndQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"C:\\ZOR\\shell.exe", {"C:\\ZOR\\shell.exe"}},
      {"  prog  a   b ", {"prog", "a", "b"}},
      {"\"C:\\My Apps\\x.exe\" one \"two three\"", {"C:\\My Apps\\x.exe", "one", "two three"}},
      {"prog \"\" end", {"prog", "", "end"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog\targ", {"prog", "arg"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

// Process ids of this process's children that have ended but were not reaped.
int ZombieChildren() {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  // The loop ends when readdir returns null, and never starts when /proc could not be opened.
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // Entries that are not processes have no readable stat file and are skipped; the fields are
    // read after the last ')' because the command name inside the parentheses may itself contain
    // spaces or parentheses.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // After the name come the one-letter state and then the parent's process id.
    if (sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        state == 'Z') {
      ++zombies;
    }
  }
  if (proc) closedir(proc);
  return zombies;
}

class StartProcessTest : public ::testing::Test {
 protected:
  TempDrives drives_;
  // Members initialise in declaration order, so drives_ already exists and has set up the drive
  // mapping when out_ is computed.
  std::string out_ = drives_.Host("C:\\out.txt");

  // The script writes to a .tmp file and renames it only when done, so the output file appears
  // complete or not at all, and Output can simply wait for it to exist.
  void SetUp() override {
    // A program that writes its arguments, one per line, to the file in $RAVLEN_OUT.
    WriteHostFile(drives_.Host("C:\\My Apps\\Writer"),
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RAVLEN_OUT.tmp\"\n"
                  "mv \"$RAVLEN_OUT.tmp\" \"$RAVLEN_OUT\"\n");
    chmod(drives_.Host("C:\\My Apps\\Writer").c_str(), 0755);
    // Set in this process's environment so that the started program inherits it.
    setenv("RAVLEN_OUT", out_.c_str(), 1);
  }
  void TearDown() override { unsetenv("RAVLEN_OUT"); }

  // What the started program wrote, waiting up to 10 s for it.
  std::string Output() {
    // 1000 polls of 10 ms make the 10 s limit; removing the file afterwards makes the next case
    // wait for fresh output.
    for (int i = 0; i < 1000 && !testing::HostExists(out_); ++i) usleep(10000);
    std::string text = ReadHostFile(out_);
    std::filesystem::remove(out_);
    return text;
  }
};

// Covers three cases: the program name matched in any letter case and with or without ".exe",
// quoted arguments kept whole, and shell syntax passed through as plain words.
TEST_F(StartProcessTest, StartsTheMappedProgramWithItsArguments) {
  Env& env = DefaultEnv();
  struct Case {
    const char* line;
    const char* output;
  } cases[] = {
      {"\"C:\\my apps\\writer\" one two", "one\ntwo\n"},
      {"\"C:\\MY APPS\\WRITER.EXE\" \"a b\" $(touch\\ x) ;", "a b\n$(touch\\\nx)\n;\n"},
      {"\"C:\\My Apps\\Writer.exe\"", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(env.StartProcess(c.line, 1)) << c.line;
    EXPECT_EQ(Output(), c.output) << c.line;
  }
  EXPECT_FALSE(testing::HostExists(drives_.Host("C:\\My Apps\\x"))) << "no shell ran the arguments";
}

TEST_F(StartProcessTest, NothingToStartGivesFalse) {
  WriteHostFile(drives_.Host("C:\\plain.txt"), "not a program");
  Env& env = DefaultEnv();
  // Blank lines, a missing file, a text file that is not executable, a folder, an empty quoted
  // program name and an unquoted name that splits at its space must all fail.
  for (const char* line : {"", "   ", "C:\\missing.exe", "C:\\plain.txt", "C:\\", "\"\" x", "C:\\My Apps"}) {
    EXPECT_FALSE(env.StartProcess(line, 0)) << "'" << line << "'";
  }
}

// After three runs, polls up to 500 × 10 ms = 5 s for every ended child to be reaped; zombies
// starts at 1 so the loop reads /proc at least once.
TEST_F(StartProcessTest, FinishedProgramsLeaveNoZombies) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(DefaultEnv().StartProcess("\"C:\\My Apps\\Writer\" x", 0));
    Output();
  }
  int zombies = 1;
  for (int i = 0; i < 500 && zombies > 0; ++i) {
    usleep(10000);
    zombies = ZombieChildren();
  }
  EXPECT_EQ(zombies, 0);
}

}  // namespace
}  // namespace ravlen::platform
