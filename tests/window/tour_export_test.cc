// The tour taken along, without the window: its rows, the CSV list, the picture, the
// printed pages, and files written whole or not at all.
#include <gtest/gtest.h>

#include <QImage>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "route/local_search_step.h"
#include "window/tour_export.h"
#include "window/tour_files.h"
#include "window/tour_print.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

// The fields of a CSV text (RFC 4180: quoted fields may hold commas, doubled quotes
// and line breaks), one vector per line.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Starts with one empty line so that fields read before any CRLF have a line to go into.
  std::vector<std::vector<std::string>> lines(1);
  std::string field;
  // True between an opening quote and its closing quote; commas and CRLF read in that span stay
  // part of the field.
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote stands for one quote character, and i skips the second so
      // it cannot close the field: "say ""hi""" reads as say "hi".
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        // A lone quote ends the quoted part, but the characters after it still join the same field
        // until a comma or CRLF.
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      // A quote opens quoting wherever it appears in an unquoted field, not only at the field's
      // start.
      quoted = true;
    } else if (c == ',') {
      lines.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.back().push_back(field);
      field.clear();
      lines.emplace_back();
      ++i;
    } else {
      field.push_back(c);
    }
  }
  // Flushes the last field when the text does not end in CRLF; after a final CRLF the new line and
  // the field are both empty, so nothing is pushed.
  if (!field.empty() || !lines.back().empty()) lines.back().push_back(field);
  // Drops the empty line that a final CRLF leaves, so "a\r\n" gives one line; empty text gives no
  // lines at all.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// "X12 E" has no Y and is left out, so A, B and C become rows 1 to 3, and row 4 returns to A; legs
// are A to B sqrt(30*30+40*40)=50, B to C 40, C to A 30, with running totals 50, 90 and 120.
TEST(TourRowsTest, FollowTheListLeaveOutUnreadableLabelsAndCloseTheTour) {
  VectorList points({"X0Y0 A", "X30Y40 B", "X12 E", "X30Y0 C"});
  const std::vector<TourRow> rows = TourRows(points);
  const std::vector<TourRow> expected = {{1, "A", {0, 0}, 0, 0},
                                         {2, "B", {30, 40}, 50, 50},
                                         {3, "C", {30, 0}, 40, 90},
                                         {4, "A", {0, 0}, 30, 120}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(TourLength(rows), 120);
  // The length of the rows must equal ClosedTourLength over the same list, the measure the search
  // uses.
  EXPECT_DOUBLE_EQ(TourLength(rows), ClosedTourLength(points)) << "as the search measures it";
}

// Each case has fewer than two readable labels, which the empty result shows also holds for "Y1X1
// bad" and "X40000Y1 F".
TEST(TourRowsTest, NoTourWithFewerThanTwoReadablePoints) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"X1Y1 A"}, {"X1Y1 A", "X12 E"}, {"Y1X1 bad", "X5Y5 B", "X40000Y1 F"}};
  for (const auto& labels : cases) {
    VectorList points(labels);
    EXPECT_TRUE(TourRows(points).empty()) << ::testing::PrintToString(labels);
    EXPECT_EQ(TourLength(TourRows(points)), 0);
  }
  VectorList two({"X1Y1 A", "X1Y1 B"});
  // Two stops give two rows plus the closing row, 3 in all, even though every leg is zero.
  EXPECT_EQ(TourRows(two).size(), 3u) << "two points at one place still make a tour";
}

// Five stops give six rows with the closing one, and the CSV has one more line for its header.
TEST(TourCsvTest, ReadsBackToTheTourInOrderWithItsLengths) {
  VectorList points({"X10Y10 A", "X100Y10 B", "X100Y80 C", "X10Y80 D", "X55Y45 E"});
  const std::vector<TourRow> rows = TourRows(points);
  const std::string csv = TourCsv(rows);
  // The header is the text before the first CRLF.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "order,name,x,y,leg length,running total");
  const auto lines = ParseCsv(csv);
  ASSERT_EQ(lines.size(), rows.size() + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string>& f = lines[i + 1];
    ASSERT_EQ(f.size(), 6u) << i;
    EXPECT_EQ(std::stoi(f[0]), rows[i].order);
    EXPECT_EQ(f[1], rows[i].name);
    EXPECT_EQ(std::stoi(f[2]), rows[i].at.X);
    EXPECT_EQ(std::stoi(f[3]), rows[i].at.Y);
    // Leg and total are compared within 0.005 because the CSV writes them with two decimals, as
    // the 0.00 in the next test shows.
    EXPECT_NEAR(std::stod(f[4]), rows[i].leg, 0.005) << i;
    EXPECT_NEAR(std::stod(f[5]), rows[i].total, 0.005) << i;
  }
  EXPECT_EQ(lines.back()[1], "A") << "the closing leg returns to the first stop";
  EXPECT_NEAR(std::stod(lines.back()[5]), ClosedTourLength(points), 0.005);
}

// Each case gives a name, the field that must appear in the CSV, and what ParseCsv reads back:
// names with a comma, a quote or a trailing blank are quoted with quotes doubled, single bytes
// outside ASCII come out as multi-byte sequences, and names starting with =, + or @ get a leading
// apostrophe.
TEST(TourCsvTest, NamesAreQuotedConvertedAndKeptFromRunningAsFormulas) {
  const struct {
    std::string name;
    std::string field;  // as written
    std::string read;   // as a CSV reader gives it back
  } cases[] = {
      {"Quay", "Quay", "Quay"},
      {"A,B", "\"A,B\"", "A,B"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"caf\xE9", "caf\xC3\xA9", "caf\xC3\xA9"},            // Latin-1 e acute
      {"\x80 5", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},       // Windows-1252 euro sign
      {"\x81", "\xC2\x81", "\xC2\x81"},                     // undefined: kept as Latin-1
      {"=HYPERLINK(1)", "'=HYPERLINK(1)", "'=HYPERLINK(1)"},
      {"+1", "'+1", "'+1"},
      {"@SUM", "'@SUM", "'@SUM"},
      {"ends ", "\"ends \"", "ends "},
  };
  for (const auto& c : cases) {
    // The name is put in the first and the closing row, with B between them.
    const std::vector<TourRow> rows = {{1, c.name, {1, 2}, 0, 0}, {2, "B", {1, 5}, 3, 3},
                                       {3, c.name, {1, 2}, 3, 6}};
    const std::string csv = TourCsv(rows);
    // Looks for the whole first data row between two CRLFs, which pins the field's text, the
    // coordinates 1,2 and the two-decimal 0.00 leg and total.
    EXPECT_NE(csv.find("\r\n1," + c.field + ",1,2,0.00,0.00\r\n"), std::string::npos)
        << c.name << "\n" << csv;
    EXPECT_EQ(ParseCsv(csv)[1][1], c.read) << c.name;
  }
}

class TourPictureTest : public ::testing::Test {
 protected:
  // test::App() runs in each test's constructor, before anything is painted.
  TourPictureTest() { test::App(); }

  static QImage Map() {
    // A plain green 240 by 180 map, so any pixel that is not this green was drawn by TourPicture.
    QImage map(240, 180, QImage::Format_RGB32);
    map.fill(QColor(0, 160, 0));
    return map;
  }
  // The inside of a stop's ring, where its number stands.
  static QImage RingInside(const QImage& picture, PointXY at) {
    // A 13 by 13 square centred on the stop: 6 pixels on each side of the centre pixel.
    return picture.copy(at.X - 6, at.Y - 6, 13, 13);
  }
  // Counts pixels with a gray value under 100, which are taken as the dark ink of a number, a name
  // or a ring.
  static int DarkPixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 100;
    return dark;
  }
};

TEST_F(TourPictureTest, HoldsTheLegsAndTheNumbersWhereTheTourPutsThem) {
  const PointXY a{40, 40}, b{200, 40}, c{120, 150};
  VectorList abc({"X40Y40 A", "X200Y40 B", "X120Y150 C"});
  VectorList cab({"X120Y150 C", "X40Y40 A", "X200Y40 B"});
  // The same three stops in two orders: in cab, C is visited first, so each stop's number moves by
  // one.
  const QImage first = TourPicture(Map(), TourRows(abc));
  const QImage second = TourPicture(Map(), TourRows(cab));
  ASSERT_EQ(first.size(), QSize(240, 180)) << "the whole map at its own resolution";
  EXPECT_EQ(first.pixel(2, 2), QColor(0, 160, 0).rgb()) << "the map beside the tour";
  EXPECT_EQ(first.pixel(230, 170), QColor(0, 160, 0).rgb());
  // The middle of each leg, the closing one included, is red.
  for (auto [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
    // Midpoints by integer halving: A to B gives (120,40), B to C (160,95), C to A (80,95).
    const int x = (p.X + q.X) / 2, y = (p.Y + q.Y) / 2;
    EXPECT_EQ(first.pixel(x, y), qRgb(255, 0, 0)) << x << "," << y;
  }
  // A stop's ring holds its number in visiting order: A is 1 in the first tour and 2
  // in the second, where C is 1.
  for (PointXY at : {a, b, c}) EXPECT_GT(DarkPixels(RingInside(first, at)), 3) << at.X;
  // Identical squares mean the same number on the same background, so a ring's content depends on
  // the visiting order and not on which stop it is.
  EXPECT_EQ(RingInside(first, a), RingInside(second, c)) << "both numbered 1";
  EXPECT_EQ(RingInside(first, b), RingInside(second, a)) << "both numbered 2";
  EXPECT_EQ(RingInside(first, c), RingInside(second, b)) << "both numbered 3";
  EXPECT_NE(RingInside(first, a), RingInside(second, a));
  // The ring itself, and the name to its right.
  EXPECT_LT(qGray(first.pixel(a.X + kStopRingRadius, a.Y)), 100);
  VectorList renamed({"X40Y40 W", "X200Y40 B", "X120Y150 C"});
  // A 16 by 16 area starting 3 pixels past A's ring: renaming A to W changes it while the ring's
  // inside stays the same, so the name is drawn outside the ring.
  const QRect name_at(a.X + kStopRingRadius + 3, a.Y - 8, 16, 16);
  EXPECT_NE(first.copy(name_at), TourPicture(Map(), TourRows(renamed)).copy(name_at));
  EXPECT_EQ(RingInside(first, a), RingInside(TourPicture(Map(), TourRows(renamed)), a));
}

TEST_F(TourPictureTest, WithoutAMapTheStopsLieOnWhite) {
  VectorList points({"X10Y10 A", "X300Y20 B", "X150Y250 C"});
  // With a null map, the picture must be big enough for the farthest stop, X 300 and Y 250, plus
  // its ring, and its top right corner must be white.
  const QImage picture = TourPicture(QImage(), TourRows(points));
  EXPECT_GT(picture.width(), 300 + kStopRingRadius);
  EXPECT_GT(picture.height(), 250 + kStopRingRadius);
  EXPECT_EQ(picture.pixel(picture.width() - 1, 0), qRgb(255, 255, 255));
  // (155,15) is the midpoint of A (10,10) and B (300,20).
  EXPECT_EQ(picture.pixel(155, 15), qRgb(255, 0, 0)) << "the leg from A to B";
}

TEST_F(TourPictureTest, PrintsThePictureAndThenTheList) {
  QTemporaryDir folder;
  const QString pdf = folder.filePath("tour.pdf");
  VectorList points({"X10Y10 A", "X300Y20 B", "X150Y250 C"});
  const std::vector<TourRow> rows = TourRows(points);
  {
    // The writer lives in its own block so it is destroyed, and the PDF finished, before the file
    // is read back.
    QPdfWriter writer(pdf);
    ASSERT_TRUE(PaintTourPages(&writer, TourPicture(QImage(), rows), rows));
  }
  std::ifstream in(pdf.toStdString(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().substr(0, 5), "%PDF-");
  // "/Count 2" in the PDF page tree means two pages, the picture and then the list.
  EXPECT_NE(text.str().find("/Count 2"), std::string::npos) << "picture page and list page";
}

class WholeFileTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& windows_path) { return drives_.ReadFile(windows_path); }

  // Members are built in declaration order, so env_ exists before scoped_ takes its address, and
  // scoped_ is destroyed first; env_ wraps the default env, which lets FailNth make
  // WriteWholeFile's file operations fail.
  platform::TempDrives drives_;
  platform::FaultEnv env_{&platform::DefaultEnv()};
  platform::ScopedEnv scoped_{&env_};
};

TEST_F(WholeFileTest, ReplacesAnEarlierFileAndLeavesNoTemporaryFile) {
  drives_.WriteFile("C:\\Out\\tour.csv", "earlier");
  ASSERT_TRUE(WriteWholeFile("C:\\Out\\tour.csv", "new\r\ntext"));
  EXPECT_EQ(Read("C:\\Out\\tour.csv"), "new\r\ntext");
  // After a successful write no "name.part" file is left beside the target.
  EXPECT_FALSE(drives_.Exists("C:\\Out\\tour.csv.part"));
}

TEST_F(WholeFileTest, AFailedWriteLeavesTheEarlierFileWhole) {
  // Fails the first call of each file operation in turn; whichever one fails, the earlier file
  // must stay whole and no .part file may remain.
  for (platform::FileOp op : {platform::FileOp::kCreate, platform::FileOp::kWrite,
                              platform::FileOp::kClose, platform::FileOp::kReplace}) {
    drives_.WriteFile("C:\\Out\\tour.png", "earlier picture");
    env_.FailNth(op, 1);
    EXPECT_FALSE(WriteWholeFile("C:\\Out\\tour.png", "new picture")) << FileOpName(op);
    EXPECT_EQ(Read("C:\\Out\\tour.png"), "earlier picture") << FileOpName(op);
    EXPECT_FALSE(drives_.Exists("C:\\Out\\tour.png.part")) << FileOpName(op);
    // Clears the fault so the next operation's case starts with no failures.
    env_.ClearFaults();
  }
}

TEST_F(WholeFileTest, FailsWhereNoFileCanBeWrittenAlsoForRoot) {
  // A folder that is a file, and a temporary name taken by a folder: neither can be
  // written, whoever runs the test.
  drives_.WriteFile("C:\\Out\\plain", "a file");
  // A path that runs through a file cannot be created.
  EXPECT_FALSE(WriteWholeFile("C:\\Out\\plain\\tour.csv", "text"));
  drives_.WriteFile("C:\\Out\\tour.csv", "earlier");
  // A folder at the .part name blocks the temporary file, so the write fails and the earlier file
  // is kept.
  drives_.MakeFolder("C:\\Out\\tour.csv.part");
  EXPECT_FALSE(WriteWholeFile("C:\\Out\\tour.csv", "text"));
  EXPECT_EQ(Read("C:\\Out\\tour.csv"), "earlier");
}

TEST(TourPathsTest, FoldersOfWindowsPaths) {
  // FolderOf keeps the text before the last backslash, keeps the backslash of a drive root, and
  // gives "" for a bare name.
  EXPECT_EQ(FolderOf("C:\\Maps\\tour.png"), "C:\\Maps");
  EXPECT_EQ(FolderOf("C:\\tour.png"), "C:\\");
  EXPECT_EQ(FolderOf("Z:\\home\\user\\tour.csv"), "Z:\\home\\user");
  EXPECT_EQ(FolderOf("tour.csv"), "");
}

TEST(TourPathsTest, HostPathsOfTheDialogsAreWindowsPaths) {
  platform::TempDrives drives;
  // Host paths under drives.root() + "/c" map to drive C:, and paths outside the drive folders map
  // to Z:, with slashes turned into backslashes; HostPathOf maps Z: back the other way.
  EXPECT_EQ(WindowsPathOfHost(QString::fromStdString(drives.root() + "/c/Tours/a.png")),
            "C:\\Tours\\a.png");
  EXPECT_EQ(WindowsPathOfHost("/tmp/x/a.csv"), "Z:\\tmp\\x\\a.csv");
  EXPECT_EQ(HostPathOf("Z:\\tmp\\x"), "/tmp/x");
}

}  // namespace
}  // namespace ravlen
