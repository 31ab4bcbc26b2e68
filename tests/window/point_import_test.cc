// Points brought in from a CSV file: the reading of the file's text, and "Import
// points..." through the real window with real files, hostile ones included.
#include <QAction>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <random>
#include <sys/stat.h>

#include "databank/data.h"
#include "window/fading_notice.h"
#include "window/file_list_control.h"
#include "window/point_import.h"
#include "window/point_list_control.h"
#include "window_test_support.h"
#include "dialog_test_support.h"

namespace ravlen {
namespace {

using Points = std::vector<ImportedPoint>;

// Every case must give the same two points with nothing refused. A header in any column order or
// case, leading order numbers, trailing length columns, a tour's closing row, a byte-order mark,
// blanks, empty lines, a plus sign, quoting, and CR, CRLF or LF line ends must all be dropped,
// trimmed or recognised.
TEST(ReadPointCsvTest, TheColumnsOfASavedListWithOrWithoutOrderAndLengths) {
  const Points expected = {{"Old Mill", {10, 20}}, {"B", {30, 5}}};
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"name,x,y", "Old Mill,10,20\nB,30,5\n"},
      {"order,name,x,y", "1,Old Mill,10,20\r\n2,B,30,5\r\n"},
      {"name,x,y,leg,total", "Old Mill,10,20,0.00,0.00\r\nB,30,5,25.00,25.00"},
      {"a saved tour with its closing row",
       "order,name,x,y,leg length,running total\r\n1,Old Mill,10,20,0.00,0.00\r\n"
       "2,B,30,5,25.00,25.00\r\n3,Old Mill,10,20,25.00,50.00\r\n"},
      {"a header in another order and case", "Y,X,Name\r20,10,Old Mill\r5,30,B\r"},
      {"a byte-order mark, blanks and an empty line", "\xEF\xBB\xBFname, x ,y\n\n Old Mill , 10, +20\n  \nB,30,5\n"},
      {"quoted fields", "\"Old Mill\",\"10\",20\n\"B\",30,\"5\"\n"},
  };
  for (const auto& c : cases) {
    // With an empty QRect no map limit is checked: the later test takes x values up to 999 with
    // it.
    const PointImport read = ReadPointCsv(c.text, QRect());
    EXPECT_EQ(read.points, expected) << c.what;
    // The first refusal's reason is streamed out so that a failing case shows why its row was
    // dropped.
    EXPECT_EQ(read.refused, 0) << c.what << ": " << read.first_refused_reason.toStdString();
    // refused_whole carries the message for refusing the file as a whole; empty means the file was
    // read row by row.
    EXPECT_TRUE(read.refused_whole.isEmpty()) << c.what;
  }
  // A closing row is one only when it repeats the first stop numbered one past the last.
  EXPECT_EQ(ReadPointCsv("1,A,1,1\n2,B,2,2\n3,A,1,1\n", QRect()).points.size(), 2u);
  // Here the repeat of A is numbered 7, not 3 (one past the last number, 2), so it is not a
  // closing row and counts as a third point.
  EXPECT_EQ(ReadPointCsv("1,A,1,1\n2,B,2,2\n7,A,1,1\n", QRect()).points.size(), 3u);
  // Without order numbers, a repeat of the first row is an ordinary point.
  EXPECT_EQ(ReadPointCsv("A,1,1\nB,2,2\nA,1,1\n", QRect()).points.size(), 3u);
}

// A UTF-8 name is kept as Latin-1 bytes when every character fits, and its row is refused
// otherwise. A leading apostrophe is dropped only where it guards a formula, as the saved list
// writes it; an apostrophe before a plain name is part of the name.
TEST(ReadPointCsvTest, NamesAreStoredAsLatin1WhereTheyFitAndRefusedWhereNot) {
  const PointImport read = ReadPointCsv(
      "Caf\xC3\xA9,1,1\n"           // UTF-8 é: one Latin-1 byte
      "\xE6\x9D\xB1\xE4\xBA\xAC,2,2\n"  // 東京: none
      "'=SUM(A1),3,3\n"             // the saved list's guard before a formula
      "'plain,4,4\n",               // an apostrophe of the name's own
      QRect());
  // The refused second row leaves a gap; the kept rows stay in file order.
  EXPECT_EQ(read.points, (Points{{"Caf\xE9", {1, 1}}, {"=SUM(A1)", {3, 3}}, {"'plain", {4, 4}}}));
  EXPECT_EQ(read.refused, 1);
  // first_refused_line counts the file's lines from 1.
  EXPECT_EQ(read.first_refused_line, 2);
  EXPECT_TRUE(read.first_refused_reason.contains("Latin-1")) << read.first_refused_reason.toStdString();
  // A file that is not UTF-8 is read as Latin-1.
  EXPECT_EQ(ReadPointCsv("Caf\xE9,1,1\n", QRect()).points, (Points{{"Caf\xE9", {1, 1}}}));
}

TEST(ReadPointCsvTest, RowsThatCannotBeTakenAreCountedAndTheFirstNamed) {
  const struct {
    const char* what;
    std::string row;
    const char* reason;
  } cases[] = {
      {"x not a number", "A,ten,20", "x is not a whole number"},
      {"y not whole", "A,10,2.5", "y is not a whole number"},
      {"beyond 16 bits", "A,40000,1", "outside the coordinates"},
      {"outside the map", "A,300,1", "outside the map (300 x 200 pixels)"},
      {"negative", "A,-1,1", "outside the map"},
      {"too few fields", "A,10", "fields"},
      {"an empty name", "  ,10,10", "needs a name"},
      {"a comma in the name", "\"Main, Station\",10,10", "comma"},
      {"a quote in the name", "\"say \"\"hi\"\"\",10,10", "double quote"},
      {"a CR in the name", "\"two\rlines\",10,10", "control"},
      {"a quote left open", "\"open,10,10", "not closed"},
  };
  // On this 300 x 200 map, x = 300 already lies outside, and the message quotes the map's size.
  const QRect map(0, 0, 300, 200);
  for (const auto& c : cases) {
    const PointImport read = ReadPointCsv("Good,1,1\n" + c.row + "\nAlso,2,2\n", map);
    // Only the "a quote left open" row begins with a quote and holds "open". Its field runs to the
    // end of the text, so "Also" is never read as a row.
    const Points expected = c.row[0] == '"' && c.row.find("open") != std::string::npos
                                ? Points{{"Good", {1, 1}}}  // the open quote takes the rest
                                : Points{{"Good", {1, 1}}, {"Also", {2, 2}}};
    EXPECT_EQ(read.points, expected) << c.what;
    EXPECT_EQ(read.refused, 1) << c.what;
    EXPECT_EQ(read.first_refused_line, 2) << c.what;
    EXPECT_TRUE(read.first_refused_reason.contains(c.reason))
        << c.what << ": " << read.first_refused_reason.toStdString();
    // The quoted row text must carry no CR even when a field held one; the import notice shows
    // such a break as a blank.
    EXPECT_FALSE(read.first_refused_text.contains('\r')) << c.what;
  }
  // Line numbers count the line breaks inside quoted fields (here a length's).
  const PointImport read = ReadPointCsv("A,1,1,\"0\r\n\",0\nB,x,1,0,0\n", QRect());
  EXPECT_EQ(read.points, (Points{{"A", {1, 1}}}));
  EXPECT_EQ(read.first_refused_line, 3);
  EXPECT_EQ(read.refused, 1);
}

// Exactly kMaxImportPoints rows are taken; one row more refuses the whole file rather than keeping
// the first rows.
TEST(ReadPointCsvTest, MorePointsThanAListHoldsRefuseTheWholeFile) {
  std::string text;
  // x = i % 1000 keeps every coordinate small, and the names P0, P1, ... are all distinct.
  for (int i = 0; i < kMaxImportPoints; ++i) text += "P" + std::to_string(i) + "," + std::to_string(i % 1000) + ",1\n";
  EXPECT_EQ(ReadPointCsv(text, QRect()).points.size(), static_cast<std::size_t>(kMaxImportPoints));
  const PointImport read = ReadPointCsv(text + "Last,1,1\n", QRect());
  EXPECT_TRUE(read.points.empty());
  // The whole-file message gives the limit as a number.
  EXPECT_TRUE(read.refused_whole.contains("32767")) << read.refused_whole.toStdString();
}

class ImportTest : public test::WindowTest {
 protected:
  // A 300 x 200 map, its list loaded (`stored`), Win_B chosen as remote user.
  Window& OpenTown(const std::string& stored = "") {
    RegisterPoInput();
    // A node file in the folder named by "ZORC Cluster Nodes" puts Win_B into UserList, whose
    // first item is selected below.
    WriteFile("C:\\Nodes\\Win_B", "node");
    Data::Set("C:\\FileLoc", "ZORC Cluster Nodes", "C:\\Nodes");
    WriteImage("C:\\Maps\\Town.bmp", 300, 200, Qt::white);
    // Empty.bmp has no stored list, so opening it leaves the point list empty for a clean import.
    WriteImage("C:\\Maps\\Empty.bmp", 300, 200, Qt::white);
    // A map's list is kept in C:\Ravlen as <map file name>.pixlist, one "X<x>Y<y> name" label per
    // CRLF line.
    if (!stored.empty()) WriteFile("C:\\Ravlen\\Town.bmp.pixlist", stored);
    MakeFolder("C:\\Lists");
    Window& w = OpenShown();
    w.OpenMap("C:\\Maps\\Town.bmp");
    w.controls().UserList->item(0)->setSelected(true);
    return w;
  }
  // MapNotice is the label that receives the import's summary.
  QString Notice() { return window().controls().MapNotice->text(); }
};

TEST_F(ImportTest, ASavedTourImportedIntoAnEmptyListGivesTheSamePointsNamesAndOrder) {
  // The names include a Latin-1 byte and texts that look like a formula and a number, which the
  // saved CSV must guard and the import must restore unchanged.
  const std::vector<std::string> labels = {"X10Y20 Old Mill", "X250Y30 Caf\xE9", "X120Y180 =1+2",
                                           "X5Y5 -5", "X200Y100 B"};
  std::string stored;
  for (const std::string& label : labels) stored += label + "\r\n";
  Window& w = OpenTown(stored);
  ASSERT_TRUE(w.SaveTourList("C:\\Lists\\Town-tour.csv"));
  // Counted so that only the announcements made after this point are checked below.
  const std::size_t queued = PoEntries().size();

  // Opening the map queues one Load entry, which sits at index queued.
  w.OpenMap("C:\\Maps\\Empty.bmp");
  ASSERT_TRUE(Points().empty());
  const PointImport import = w.ImportPoints("C:\\Lists\\Town-tour.csv");
  EXPECT_EQ(import.refused, 0) << import.first_refused_reason.toStdString();
  EXPECT_EQ(Points(), labels);
  // The imported list is stored byte for byte as the source map's list was.
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Empty.bmp.pixlist"), stored) << "written as after a mouse add";
  // BestLength is back at 10000, as the delete test also expects after an edit.
  EXPECT_EQ(w.Search().BestLength, 10000);
  // The names come from the file, so the counter behind generated mouse names does not advance.
  EXPECT_EQ(w.PointCounter(), 0) << "the names come from the file";
  // Announced as mouse adds are: after the map's Load, one Add per point.
  const std::vector<std::string> entries = PoEntries();
  // The expected count is the earlier entries, plus the one Load, plus one Add per imported label.
  ASSERT_EQ(entries.size(), queued + 1 + labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(entries[queued + 1 + i], "SENDTO [Win_B] Ravlen: Add, " + labels[i]);
  EXPECT_TRUE(Notice().contains("5 points were imported from C:\\Lists\\Town-tour.csv"))
      << Notice().toStdString();
}

TEST_F(ImportTest, RowsOutsideTheMapOrUnreadableAreToldInOneNotice) {
  Window& w = OpenTown("X1Y1 A\r\n");
  WriteFile("C:\\Lists\\mixed.csv",
            "name,x,y\r\nGood,10,10\r\n\"Main, \"\"Station\"\"\r\nNorth\",20,20\r\n"
            "Far,900,10\r\nAlso,30,30\r\n");
  const PointImport import = w.ImportPoints("C:\\Lists\\mixed.csv");
  // Imported points are appended after the existing A, their labels built as X<x>Y<y> name.
  EXPECT_EQ(Points(), (std::vector<std::string>{"X1Y1 A", "X10Y10 Good", "X30Y30 Also"}));
  EXPECT_EQ(import.refused, 2);
  const QString notice = Notice();
  EXPECT_TRUE(w.controls().MapNotice->isVisible());
  EXPECT_TRUE(notice.contains("2 points were imported")) << notice.toStdString();
  EXPECT_TRUE(notice.contains("2 rows were not imported; the first, line 3 (\"Main, \"\"Station\"\" North\",20,20): "
                              "Names take no comma"))
      << notice.toStdString();
  // Only the accepted points are written to the stored list.
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), "X1Y1 A\r\nX10Y10 Good\r\nX30Y30 Also\r\n");
}

TEST_F(ImportTest, HostileFilesAreRefusedWithoutHarm) {
  Window& w = OpenTown("X1Y1 A\r\n");
  // Binary bytes: nothing to take, nothing broken.
  std::mt19937 rng(7);
  std::string binary(64 * 1024, '\0');
  for (char& byte : binary) byte = static_cast<char>(rng());
  WriteFile("C:\\Lists\\binary.csv", binary);
  PointImport import = w.ImportPoints("C:\\Lists\\binary.csv");
  EXPECT_TRUE(import.points.empty());
  // Random bytes are refused as rows, not as a whole file.
  EXPECT_GT(import.refused, 0);
  EXPECT_TRUE(Notice().contains("0 points were imported")) << Notice().toStdString();

  // A sparse file of 1 GB is refused unread, at once.
  WriteFile("C:\\Lists\\huge.csv", "A,1,1\n");
  // resize_file extends the file to 1 GiB without writing data. The 5 s bound checks that the
  // import refuses by size before reading the content.
  std::filesystem::resize_file(Host("C:\\Lists\\huge.csv"), std::uintmax_t{1} << 30);
  const auto start = std::chrono::steady_clock::now();
  import = w.ImportPoints("C:\\Lists\\huge.csv");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(import.refused_whole.contains("larger than 10 MB")) << import.refused_whole.toStdString();
  EXPECT_TRUE(Notice().contains("No points were imported from C:\\Lists\\huge.csv: it is larger than 10 MB"))
      << Notice().toStdString();
  // Just over the limit.
  WriteFile("C:\\Lists\\large.csv", std::string(kMaxImportBytes + 1, '\n'));
  EXPECT_FALSE(w.ImportPoints("C:\\Lists\\large.csv").refused_whole.isEmpty());
  // A pipe at the name is never waited on; a missing file is no file.
  ASSERT_EQ(mkfifo(Host("C:\\Lists\\pipe.csv").c_str(), 0600), 0);
  EXPECT_TRUE(w.ImportPoints("C:\\Lists\\pipe.csv").refused_whole.contains("cannot be read"));
  EXPECT_TRUE(w.ImportPoints("C:\\Lists\\missing.csv").refused_whole.contains("cannot be read"));
  // More points than the list can take beside its own.
  std::string many;
  // Alone these rows would fit, as the earlier limit test shows, but together with the existing A
  // they exceed the limit, so the file is refused whole.
  for (int i = 0; i < kMaxImportPoints; ++i) many += "P" + std::to_string(i) + ",1,1\n";
  WriteFile("C:\\Lists\\many.csv", many);
  EXPECT_TRUE(w.ImportPoints("C:\\Lists\\many.csv").refused_whole.contains("would hold more"));
  EXPECT_EQ(Points(), (std::vector<std::string>{"X1Y1 A"})) << "nothing was added";
  // A refused file leaves the stored list unwritten.
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), "X1Y1 A\r\n");
}

TEST_F(ImportTest, TheMenuOffersImportAlsoWhereNoEntryIs) {
  Window& w = OpenTown();
  WriteFile("C:\\Lists\\two.csv", "A,10,10\nB,20,20\n");
  // TourFolder sets the folder in which the file dialog opens, checked below.
  Data::Set(Declarations::ConfigPath, "TourFolder", "C:\\Lists");
  PointListControl* list = w.controls().PointList;
  const QPoint at(5, 5);
  // The map was opened without a stored list, so (5, 5) lies on no entry.
  ASSERT_EQ(list->itemAt(at), nullptr);
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &click);
  QMenu* menu = w.controls().PointListMenu;
  EXPECT_TRUE(menu->isVisible());
  menu->hide();
  QAction* import = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    if (action->text() == "Import points...") {
      import = action;
    } else {
      // The other entries act on the entry under the mouse, so with none there they must be
      // disabled.
      EXPECT_FALSE(action->isEnabled()) << action->text().toStdString() << " needs an entry";
    }
  }
  ASSERT_NE(import, nullptr);
  EXPECT_TRUE(import->isEnabled());
  QString opened_in;
  // The handler runs on the next QFileDialog. It records the folder the dialog opened in, then
  // picks two.csv by typing its host path into the line edit named "fileNameEdit" and accepting.
  test::AnswerNextDialog<QFileDialog>(&w, [&](QFileDialog* dialog) {
    opened_in = dialog->directory().absolutePath();
    dialog->findChild<QLineEdit*>("fileNameEdit")
        ->setText(QString::fromStdString(Host("C:\\Lists\\two.csv")));
    static_cast<QDialog*>(dialog)->accept();
  });
  // Emitting triggered runs the menu's handler as a click on the entry would.
  menu->triggered(import);
  EXPECT_EQ(opened_in.toStdString(), Host("C:\\Lists"));
  EXPECT_EQ(Points(), (std::vector<std::string>{"X10Y10 A", "X20Y20 B"}));
}

}  // namespace
}  // namespace ravlen
