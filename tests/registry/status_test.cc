// The STATUS module: the status databank found through the locator, and the program
// records in it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "databank/data.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "registry/login_forms.h"
#include "registry/status.h"

namespace ravlen::STATUS {
namespace {

// The default status databank path, under TempFolder C:\TEMP. LocateStatus falls back to it when
// the locator gives none.
constexpr char kStatus[] = "C:\\TEMP\\STATUS";

// Records process starts instead of making them (unless `forward`), and names the
// running executable.
class RecordingEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  // Each start's command line and window style, in call order.
  std::vector<std::pair<std::string, int>> started;
  // When true, each start is also passed on to the wrapped Env, so a real process runs.
  bool forward = false;
  // Login turns this into the path record under AppFolder with ".EXE": "ravlen" gives
  // C:\App\ravlen.EXE, and "Ravlen.bin" gives C:\App\Ravlen.EXE.
  std::string executable = "ravlen";

  bool StartProcess(const std::string& command_line, int window_style) override {
    started.emplace_back(command_line, window_style);
    return forward ? EnvWrapper::StartProcess(command_line, window_style) : true;
  }
  std::string ExecutableName() override { return executable; }
};

// Builds a LocalTime from the given fields only; any other field keeps its default.
platform::LocalTime Time(int day, int month, int year, int hour, int minute, int second) {
  platform::LocalTime t;
  t.day = day;
  t.month = month;
  t.year = year;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

class StatusTest : public ::testing::Test {
 protected:
  // fault_ wraps the default Env, env_ wraps fault_, and scoped_ makes env_ current; the member
  // order makes them construct in that order. The clock is fixed at 5 Mar 2002 14:05:09, which the
  // expected login records use.
  StatusTest() : fault_(&platform::DefaultEnv()), env_(&fault_), scoped_(&env_) {
    fault_.SetTime(Time(5, 3, 2002, 14, 5, 9));
    Data::AppFolder = "C:\\App";
    Data::TempFolder = "C:\\TEMP";
    Data::DatabankTrace = false;
    StatusPath = kStatus;
    // Makes the host folders behind C:\TEMP and C:\App, which the status file and the path records
    // rely on.
    std::filesystem::create_directories(Host("C:\\TEMP"));
    std::filesystem::create_directories(Host("C:\\App"));
  }

  std::string Host(const std::string& path) const { return drives_.Host(path); }
  std::string ReadFile(const std::string& path) const { return drives_.ReadFile(path); }
  void WriteFile(const std::string& path, const std::string& content) const {
    drives_.WriteFile(path, content);
  }

  // Declaration order is construction order: drives_ first, then the three Env layers that the
  // constructor's initializers chain together.
  platform::TempDrives drives_;
  platform::FaultEnv fault_;
  RecordingEnv env_;
  platform::ScopedEnv scoped_;
};

// The date is DDMMMYYYY with an English three-letter month, and the time is HH:MM:SS; every number
// is padded with zeros to its full width.
TEST_F(StatusTest, LoginFormsUseEnglishMonthsAndTwoDigitFields) {
  EXPECT_EQ(LoginDateText(Time(5, 3, 2002, 0, 0, 0)), "05Mar2002");
  EXPECT_EQ(LoginDateText(Time(31, 12, 1999, 0, 0, 0)), "31Dec1999");
  EXPECT_EQ(LoginDateText(Time(1, 1, 2024, 0, 0, 0)), "01Jan2024");
  EXPECT_EQ(LoginTimeText(Time(1, 1, 2024, 14, 5, 9)), "14:05:09");
  EXPECT_EQ(LoginTimeText(Time(1, 1, 2024, 0, 0, 0)), "00:00:00");
}

// The locator is C:\FileLoc. When it is missing, lacks the key or has an empty value, the default
// is appended as STATUS=... and any empty STATUS line is dropped. A registered key is found
// regardless of case and of blanks around '=', and the file is left as it was.
TEST_F(StatusTest, LocateStatusRegistersTheDefaultWhenTheLocatorHasNone) {
  struct Case {
    const char* name;
    std::string locator;        // content before; "-" for no locator file
    std::string status_path;
    std::string locator_after;
  };
  const std::vector<Case> cases = {
      {"no locator", "-", kStatus, "STATUS=C:\\TEMP\\STATUS\r\n"},
      {"no STATUS key", "Other=1\r\n", kStatus, "Other=1\r\nSTATUS=C:\\TEMP\\STATUS\r\n"},
      {"empty STATUS value", "STATUS=\r\nOther=1\r\n", kStatus,
       "Other=1\r\nSTATUS=C:\\TEMP\\STATUS\r\n"},
      {"registered", "status = D:\\S\\STATUS\r\n", "D:\\S\\STATUS", "status = D:\\S\\STATUS\r\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Host("C:\\FileLoc"));
    if (c.locator != "-") WriteFile("C:\\FileLoc", c.locator);
    // Cleared so that each case's path comes from LocateStatus alone.
    StatusPath.clear();
    LocateStatus();
    EXPECT_EQ(StatusPath, c.status_path) << c.name;
    EXPECT_EQ(ReadFile("C:\\FileLoc"), c.locator_after) << c.name;
    // LocateStatus only sets the path; it does not create the databank.
    EXPECT_FALSE(std::filesystem::exists(Host(StatusPath))) << c.name;  // not created here
  }
}

// A folder at C:\FileLoc makes the locator unwritable; the default path is still used.
TEST_F(StatusTest, LocateStatusUsesTheDefaultWhenTheLocatorCannotBeWritten) {
  std::filesystem::create_directories(Host("C:\\FileLoc"));  // a folder in its place
  LocateStatus();
  EXPECT_EQ(StatusPath, kStatus);
}

// Four records in this order: running, then login date, then login time, then the executable path.
TEST_F(StatusTest, LoginWritesTheFourRecords) {
  Login("Ravlen");
  EXPECT_EQ(ReadFile(kStatus),
            "Ravlen running=Yes\r\n"
            "Ravlen last login date (DDMMMYYYY)=05Mar2002\r\n"
            "Ravlen last login time (HH:MM:SS)=14:05:09\r\n"
            "Ravlen path=C:\\App\\ravlen.EXE\r\n");
}

// Each key appears once with the second login's values. The ID record, set between the two logins,
// now comes first, and the second Login's four records follow it.
TEST_F(StatusTest, LoginTwiceKeepsEachRecordOnceWithTheSecondValues) {
  Login("Ravlen");
  SetProperty("Ravlen", "ID", "ZOR Ravlen GUI program v210");
  fault_.SetTime(Time(6, 11, 2003, 9, 8, 7));
  env_.executable = "Ravlen.bin";
  Login("Ravlen");
  EXPECT_EQ(ReadFile(kStatus),
            "Ravlen ID=ZOR Ravlen GUI program v210\r\n"
            "Ravlen running=Yes\r\n"
            "Ravlen last login date (DDMMMYYYY)=06Nov2003\r\n"
            "Ravlen last login time (HH:MM:SS)=09:08:07\r\n"
            "Ravlen path=C:\\App\\Ravlen.EXE\r\n");
  EXPECT_EQ(LastLoginDate("Ravlen"), "06Nov2003");
  EXPECT_EQ(LastLoginTime("Ravlen"), "09:08:07");
  EXPECT_EQ(ProgramPath("Ravlen"), "C:\\App\\Ravlen.EXE");
}

// Logout sets running to No and keeps the date, time and path of the last login.
TEST_F(StatusTest, LogoutKeepsTheLastLogin) {
  Login("Ravlen");
  Logout("Ravlen");
  EXPECT_FALSE(IsRunning("Ravlen"));
  EXPECT_EQ(LastLoginDate("Ravlen"), "05Mar2002");
  EXPECT_EQ(LastLoginTime("Ravlen"), "14:05:09");
  EXPECT_EQ(ProgramPath("Ravlen"), "C:\\App\\ravlen.EXE");
  EXPECT_EQ(GetProperty("Ravlen", "running"), "No");
}

// Program name, key and value are compared ignoring case and surrounding blanks. Only "yes"
// counts: "Y", "Yes!", an empty value, another program's record or a missing file all give false.
TEST_F(StatusTest, IsRunningOnlyForYes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Ravlen running=YES\r\n", true},   {"Ravlen running=  yes  \r\n", true},
      {"RAVLEN RUNNING=Yes\r\n", true},   {"Ravlen running=Y\r\n", false},
      {"Ravlen running=No\r\n", false},   {"Ravlen running=\r\n", false},
      {"Ravlen running=Yes!\r\n", false}, {"", false},
      {"Other running=Yes\r\n", false},
  };
  for (const auto& [content, running] : cases) {
    WriteFile(kStatus, content);
    EXPECT_EQ(IsRunning("Ravlen"), running) << content;
  }
  std::filesystem::remove(Host(kStatus));
  EXPECT_FALSE(IsRunning("Ravlen"));
}

// Setting an empty value removes the record: the file becomes empty. GetProperty ignores case and
// a trailing blank in the key.
TEST_F(StatusTest, SetPropertyWithAnEmptyValueRemovesIt) {
  SetProperty("Ravlen", "ID", "ZOR Ravlen GUI program v210");
  EXPECT_EQ(GetProperty("Ravlen", "ID"), "ZOR Ravlen GUI program v210");
  EXPECT_EQ(GetProperty("RAVLEN", "id "), "ZOR Ravlen GUI program v210");
  SetProperty("Ravlen", "ID", "");
  EXPECT_EQ(GetProperty("Ravlen", "ID"), "");
  EXPECT_EQ(ReadFile(kStatus), "");
}

// With no record, LocalId gives empty text; otherwise it gives the "Local ID" value with the
// blanks around '=' trimmed.
TEST_F(StatusTest, LocalIdReadsTheNodeProperty) {
  EXPECT_EQ(LocalId(), "");
  WriteFile(kStatus, "Local ID = Win_A node\r\n");
  EXPECT_EQ(LocalId(), "Win_A node");
}

// The stored path record is started as a whole command line, with the given window style, only
// when running is not yes and the record exists.
TEST_F(StatusTest, LaunchIfNotRunningStartsTheStoredCommandOnlyWhenNotRunning) {
  WriteFile(kStatus, "Tool running=Yes\r\nTool path=C:\\Tools\\tool.EXE /x\r\n");
  LaunchIfNotRunning("Tool", 1);
  EXPECT_TRUE(env_.started.empty());  // "Yes" counts, even if Tool has in fact ended

  WriteFile(kStatus, "Tool running=No\r\nTool path=C:\\Tools\\tool.EXE /x\r\n");
  LaunchIfNotRunning("Tool", 6);
  ASSERT_EQ(env_.started.size(), 1u);
  EXPECT_EQ(env_.started[0], std::make_pair(std::string("C:\\Tools\\tool.EXE /x"), 6));

  WriteFile(kStatus, "Tool running=No\r\n");
  LaunchIfNotRunning("Tool", 1);
  EXPECT_EQ(env_.started.size(), 1u);  // no stored command: nothing starts
}

// The host file written first gives B's path an existing file. Paths with blanks that form the
// whole value (A and B) are wrapped in quotes, while an already quoted path (C) and a blank-free
// path with arguments (D) go out unchanged.
TEST_F(StatusTest, LaunchQuotesAStoredPathWithBlanks) {
  WriteFile("C:\\Program Files\\Tool\\tool", "");
  WriteFile(kStatus,
            "A path=C:\\Program Files\\Tool\\tool.EXE\r\n"
            "B path=C:\\Program Files\\Tool\\tool\r\n"
            "C path=\"C:\\Program Files\\Tool\\tool\" /x\r\n"
            "D path=C:\\Tools\\other.EXE /x\r\n");
  for (const char* program : {"A", "B", "C", "D"}) Launch(program, 0);
  ASSERT_EQ(env_.started.size(), 4u);
  EXPECT_EQ(env_.started[0].first, "\"C:\\Program Files\\Tool\\tool.EXE\"");
  EXPECT_EQ(env_.started[1].first, "\"C:\\Program Files\\Tool\\tool\"");
  EXPECT_EQ(env_.started[2].first, "\"C:\\Program Files\\Tool\\tool\" /x");
  EXPECT_EQ(env_.started[3].first, "C:\\Tools\\other.EXE /x");
}

// A real start, without a shell: the ";" reaches the program as part of its argument.
TEST_F(StatusTest, LaunchStartsARealProgramWithoutAShell) {
  // touch gets two arguments, folder/a;touch and folder/b. A shell would instead have run touch
  // twice and made a and b.
  env_.forward = true;
  const std::string folder = Host("C:\\Out");
  std::filesystem::create_directories(folder);
  WriteFile(kStatus, "Touch path=Z:\\usr\\bin\\touch.EXE " + folder + "/a;touch " + folder +
                         "/b\r\nTrue path=Z:\\bin\\true\r\n");
  Launch("True", 1);
  Launch("Touch", 1);
  // The started program runs on its own, so the test polls for b for up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(folder + "/b") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "/b"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/a;touch"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/a"));
  // Forwarded starts are recorded too, one for each Launch.
  ASSERT_EQ(env_.started.size(), 2u);
}

}  // namespace
}  // namespace ravlen::STATUS
