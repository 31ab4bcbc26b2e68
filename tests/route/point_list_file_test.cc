/*
 * Tests the point-list files kept in the application folder. PointListPath takes the map's name
 * after its last slash or backslash and appends ".pixlist" under the application folder.
 * SavePointList writes each label as a CRLF-ended line, and LoadPointList replaces a list with the
 * fields read back, split at commas and line ends. The fixture maps Windows paths onto a temporary
 * host folder, and the last test routes file calls through an environment that injects failures.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "route/point_list_file.h"

namespace ravlen {
namespace {

using Texts = std::vector<std::string>;

// The name ".." keeps its dots, giving "...pixlist", and a trailing separator leaves an empty
// name. An application folder that already ends in a backslash gets no second one.
TEST(PointListPathTest, MapFileNameInTheApplicationFolder) {
  const struct {
    std::string map, app;
    std::optional<std::string> path;
  } cases[] = {
      {"C:\\Maps\\Sample.BMP", "C:\\Route", "C:\\Route\\Sample.BMP.pixlist"},
      {"D:\\Other\\Deep\\Sample.BMP", "C:\\Route", "C:\\Route\\Sample.BMP.pixlist"},
      {"\\Sample.BMP", "C:\\Route", "C:\\Route\\Sample.BMP.pixlist"},
      {"C:/Maps/Sample.BMP", "C:\\Route", "C:\\Route\\Sample.BMP.pixlist"},
      {"C:\\Maps/Sub\\map.bmp", "C:\\Route", "C:\\Route\\map.bmp.pixlist"},
      // Whatever the folder part holds, the file stays in the application folder.
      {"C:\\m\\../../x", "C:\\Route", "C:\\Route\\x.pixlist"},
      {"C:\\m\\..", "C:\\Route", "C:\\Route\\...pixlist"},
      {"C:\\Maps\\", "C:\\Route", "C:\\Route\\.pixlist"},
      {"C:\\Maps\\Sample.BMP", "C:\\", "C:\\Sample.BMP.pixlist"},
      // No separator: no path.
      {"Sample.BMP", "C:\\Route", std::nullopt},
      {"C:Sample.BMP", "C:\\Route", std::nullopt},
      {"", "C:\\Route", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PointListPath(c.map, c.app), c.path) << "map \"" << c.map << "\"";
}

class PointListFileTest : public ::testing::Test {
 protected:
  // Creates the application folder so that saves have somewhere to write.
  void SetUp() override { std::filesystem::create_directories(drives_.Host(kApp)); }

  std::string Host(const std::string& windows_path) const { return drives_.Host(windows_path); }
  void WriteFile(const std::string& windows_path, const std::string& content) {
    drives_.WriteFile(windows_path, content);
  }
  std::string ReadFile(const std::string& windows_path) const { return drives_.ReadFile(windows_path); }
  bool Exists(const std::string& windows_path) const { return drives_.Exists(windows_path); }
  // Starts from a non-empty list with a selection, so each test sees that loading replaces the
  // contents and clears the selection.
  Texts Load(const std::string& map) {
    VectorList points({"left over"});
    points.Select(0);
    LoadPointList(map, kApp, points);
    EXPECT_EQ(points.Selected(), -1);
    return points.items();
  }

  static constexpr const char* kApp = "C:\\Route";
  static constexpr const char* kMap = "C:\\Maps\\Sample.BMP";
  static constexpr const char* kFile = "C:\\Route\\Sample.BMP.pixlist";
  platform::TempDrives drives_;
};

TEST_F(PointListFileTest, SavedListReadsBackInOrder) {
  // The repeated, empty, padded and quoted labels are written verbatim, one per CRLF-ended line,
  // with nothing added.
  const Texts labels = {"X120Y45 A", "X-30Y7 B", "X120Y45 A", "", "  padded  ", "odd \"q\""};
  SavePointList(kMap, kApp, VectorList(labels));
  EXPECT_EQ(ReadFile(kFile),
            "X120Y45 A\r\nX-30Y7 B\r\nX120Y45 A\r\n\r\n  padded  \r\nodd \"q\"\r\n");
  EXPECT_EQ(Load(kMap), labels);
  // Maps of one file name share their point-list file.
  EXPECT_EQ(Load("D:\\Elsewhere\\SAMPLE.bmp"), labels);
}

TEST_F(PointListFileTest, SavingReplacesTheWholeFile) {
  SavePointList(kMap, kApp, VectorList({"X1Y1 a", "X2Y2 b", "X3Y3 c"}));
  SavePointList(kMap, kApp, VectorList({"X9Y9 z"}));
  EXPECT_EQ(ReadFile(kFile), "X9Y9 z\r\n");
  // Saving an empty list still leaves the file in place, now empty.
  SavePointList(kMap, kApp, VectorList());
  EXPECT_TRUE(Exists(kFile));
  EXPECT_EQ(ReadFile(kFile), "");
  EXPECT_EQ(Load(kMap), Texts{});
}

TEST_F(PointListFileTest, FieldsEndAtCommasAndLineEnds) {
  // A comma inside a label is written as it stands, so the label reads back as two.
  SavePointList(kMap, kApp, VectorList({"X1Y2 A,B"}));
  EXPECT_EQ(ReadFile(kFile), "X1Y2 A,B\r\n");
  EXPECT_EQ(Load(kMap), (Texts{"X1Y2 A", "B"}));

  // Empty lines and doubled commas give empty labels; a lone LF belongs to its field;
  // a lone CR ends a line; the last line needs no line end.
  WriteFile(kFile, "A\r\n\r\nB,,C\rD\nE , \"q\"");
  EXPECT_EQ(Load(kMap), (Texts{"A", "", "B", "", "C", "D\nE ", " \"q\""}));
  // The length is passed explicitly so the NUL byte stays in the string. The bytes read back
  // unchanged.
  WriteFile(kFile, std::string("X1Y1 \0bin\xff", 10) + "\r\n");
  EXPECT_EQ(Load(kMap), Texts{std::string("X1Y1 \0bin\xff", 10)});
}

TEST_F(PointListFileTest, LoadingStopsAtTheListsLimit) {
  // 40000 commas make 40001 empty fields, and only the first 32767 are loaded.
  WriteFile(kFile, std::string(40000, ','));
  const Texts loaded = Load(kMap);
  EXPECT_EQ(loaded.size(), 32767u);
  EXPECT_EQ(loaded.front(), "");
}

TEST_F(PointListFileTest, NoPathNoFile) {
  // A map name without a folder names no file: nothing is written, loading empties.
  SavePointList("Sample.BMP", kApp, VectorList({"X1Y1 a"}));
  EXPECT_TRUE(std::filesystem::is_empty(Host(kApp)));
  // The file exists in the application folder, yet the bare name still loads nothing.
  WriteFile("C:\\Route\\Sample.BMP.pixlist", "X1Y1 a\r\n");
  EXPECT_EQ(Load("Sample.BMP"), Texts{});
  // Missing file.
  EXPECT_EQ(Load("C:\\Maps\\Other.BMP"), Texts{});
}

TEST_F(PointListFileTest, MapNamesCannotLeadOutOfTheApplicationFolder) {
  // The last separator is the '/', so the name is "x" and the file lands inside C:\Route.
  SavePointList("C:\\m\\../../x", kApp, VectorList({"X1Y1 a"}));
  EXPECT_EQ(ReadFile("C:\\Route\\x.pixlist"), "X1Y1 a\r\n");
  EXPECT_FALSE(Exists("C:\\x.pixlist"));
  // A NUL byte would cut the name short on its way to the system; such names name no file.
  WriteFile("C:\\Route\\Ravlencfg", "BMPFile=C:\\Maps\\Sample.BMP\r\n");
  // The length 15 keeps the trailing NUL. With ".pixlist" added after it, a name cut at the NUL
  // would be the existing Ravlencfg, which must keep its content.
  SavePointList(std::string("C:\\m\\Ravlencfg\0", 15), kApp, VectorList({"X1Y1 a"}));
  EXPECT_EQ(ReadFile("C:\\Route\\Ravlencfg"), "BMPFile=C:\\Maps\\Sample.BMP\r\n");
}

TEST_F(PointListFileTest, FailuresLeaveTheListAndFileAsTheyWere) {
  // The wrapper passes calls on to the default environment, and the scoped object makes the file
  // code use it until the test ends.
  platform::FaultEnv fault(&platform::DefaultEnv());
  platform::ScopedEnv scoped(&fault);
  SavePointList(kMap, kApp, VectorList({"X1Y1 old"}));

  // A failed create leaves the old file content and the list that was passed in.
  fault.FailAlways(platform::FileOp::kCreate, true);
  VectorList points({"X2Y2 new"});
  SavePointList(kMap, kApp, points);
  EXPECT_EQ(ReadFile(kFile), "X1Y1 old\r\n");
  EXPECT_EQ(points.items(), Texts{"X2Y2 new"});
  fault.ClearFaults();

  // When the open fails, loading leaves an empty list.
  fault.FailAlways(platform::FileOp::kOpenRead, true);
  EXPECT_EQ(Load(kMap), Texts{});
  fault.ClearFaults();

  // A read error ends the file: what was read so far stays.
  SavePointList(kMap, kApp, VectorList({"X1Y1 a", "X2Y2 b"}));
  // Here the second read fails, so only the first label is loaded.
  fault.FailNth(platform::FileOp::kRead, 2);
  EXPECT_EQ(Load(kMap), Texts{"X1Y1 a"});
}

}  // namespace
}  // namespace ravlen
