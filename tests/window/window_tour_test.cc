// Taking the tour along from the window: the menu on "Draw path", the picture and the
// list saved from the map and the point list shown, and the folder the dialogs keep.
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "databank/data.h"
#include "window/tour_export.h"
#include "window/tour_files.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

class WindowTourTest : public WindowTest {
 protected:
  QAction* Entry(const char* text) {
    for (QAction* action : window().controls().PathMenu->actions())
      if (action->text() == QLatin1String(text)) return action;
    ADD_FAILURE() << "no entry " << text;
    return nullptr;
  }
  QString LengthLine() { return window().controls().PathMenu->actions().front()->text(); }
  // Loads a map of one colour, as "Load BitMaP" does.
  void LoadMap(int width, int height) {
    WriteImage("C:\\Maps\\Town.bmp", width, height, Qt::white);
    window().controls().BMPfile->setText("C:\\Maps\\Town.bmp");
    window().LoadBMPClick();
  }
  // Closes every message box that comes up, noting its text, so that a failure shows
  // as a message in the test rather than a window waiting for a click.
  void DismissMessages(QString* shown) {
    auto* poll = new QTimer(&window());
    QObject::connect(poll, &QTimer::timeout, [=] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        *shown += box->text();
        box->reject();
      }
    });
    poll->start(10);
  }
  // Accepts the next file dialog with `host` chosen, noting the folder it opened in.
  void AnswerFileDialog(const QString& host, QString* opened_in) {
    auto* poll = new QTimer(&window());
    QObject::connect(poll, &QTimer::timeout, [=] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      poll->stop();
      *opened_in = dialog->directory().absolutePath();
      // Typed into the name box, as a user does.
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText(host);
      static_cast<QDialog*>(dialog)->accept();
      poll->deleteLater();
    });
    poll->start(10);
  }
};

TEST_F(WindowTourTest, TheMenuShowsTheLengthAndOffersNothingWithoutATour) {
  Window& w = Open();
  const char* entries[] = {"Save tour as image...", "Save tour as list...", "Print tour..."};
  SetPoints({"X1Y1 A", "X12 E"});  // one readable point
  w.UpdatePathMenu();
  EXPECT_EQ(LengthLine(), "No tour: fewer than two points");
  for (const char* entry : entries) EXPECT_FALSE(Entry(entry)->isEnabled()) << entry;
  EXPECT_FALSE(w.SaveTourList("C:\\Out\\t.csv"));
  EXPECT_FALSE(w.SaveTourImage("C:\\Out\\t.png"));
  EXPECT_FALSE(Exists("C:\\Out\\t.csv"));

  SetPoints({"X0Y0 A", "X12 E", "X30Y40 B"});
  // A right click on the button brings the menu up to date and shows it.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5));
  QApplication::sendEvent(w.controls().Path, &click);
  EXPECT_TRUE(w.controls().PathMenu->isVisible());
  w.controls().PathMenu->hide();
  EXPECT_EQ(LengthLine(), "Tour length: 100.0 pixels");
  for (const char* entry : entries) EXPECT_TRUE(Entry(entry)->isEnabled()) << entry;
}

TEST_F(WindowTourTest, SavesThePictureOfTheLoadedMapWithTheTour) {
  Window& w = Open();
  MakeFolder("C:\\Out");
  LoadMap(160, 120);
  SetPoints({"X20Y20 A", "X140Y20 B", "X80Y100 C"});
  ASSERT_TRUE(w.SaveTourImage("C:\\Out\\tour.png"));
  QImage saved;
  ASSERT_TRUE(saved.load(QString::fromStdString(Host("C:\\Out\\tour.png")), "PNG"));
  EXPECT_EQ(saved.size(), QSize(160, 120));
  EXPECT_EQ(saved.pixel(80, 20), qRgb(255, 0, 0)) << "the leg from A to B";
  EXPECT_EQ(saved.pixel(50, 60), qRgb(255, 0, 0)) << "the closing leg from C to A";
  EXPECT_EQ(saved.pixel(150, 110), qRgb(255, 255, 255)) << "the map beside the tour";
}

TEST_F(WindowTourTest, TheSavedListReadsBackAsTheTourOfThePointList) {
  Window& w = Open();
  MakeFolder("C:\\Out");
  SetPoints({"X10Y10 A", "X100Y10 B", "X100Y80 C,D"});
  ASSERT_TRUE(w.SaveTourList("C:\\Out\\tour.csv"));
  EXPECT_EQ(ReadFile("C:\\Out\\tour.csv"),
            "order,name,x,y,leg length,running total\r\n"
            "1,A,10,10,0.00,0.00\r\n"
            "2,B,100,10,90.00,90.00\r\n"
            "3,\"C,D\",100,80,70.00,160.00\r\n"
            "4,A,10,10,114.02,274.02\r\n");
}

TEST_F(WindowTourTest, AFailedSaveLeavesTheEarlierFileUnchanged) {
  Window& w = Open();
  LoadMap(60, 60);
  SetPoints({"X10Y10 A", "X50Y50 B"});
  WriteFile("C:\\Out\\tour.csv", "earlier list");
  WriteFile("C:\\Out\\tour.png", "earlier picture");
  env_.FailNth(platform::FileOp::kReplace, 1);
  EXPECT_FALSE(w.SaveTourList("C:\\Out\\tour.csv"));
  env_.FailNth(platform::FileOp::kWrite, 1);
  EXPECT_FALSE(w.SaveTourImage("C:\\Out\\tour.png"));
  EXPECT_EQ(ReadFile("C:\\Out\\tour.csv"), "earlier list");
  EXPECT_EQ(ReadFile("C:\\Out\\tour.png"), "earlier picture");
  EXPECT_FALSE(Exists("C:\\Out\\tour.csv.part"));
  EXPECT_FALSE(Exists("C:\\Out\\tour.png.part"));
  // A folder that is a file fails for every user, root included.
  EXPECT_FALSE(w.SaveTourList("C:\\Out\\tour.csv\\inside.csv"));
  EXPECT_EQ(ReadFile("C:\\Out\\tour.csv"), "earlier list");
}

TEST_F(WindowTourTest, TheDialogsStartInTheFolderUsedLast) {
  Open();
  SetPoints({"X10Y10 A", "X50Y50 B"});
  MakeFolder("C:\\Tours");
  const QString folder = QString::fromStdString(Host("C:\\Tours"));
  QString opened_in, message;
  DismissMessages(&message);
  AnswerFileDialog(folder + "/first.csv", &opened_in);
  Entry("Save tour as list...")->trigger();
  EXPECT_EQ(ReadFile("C:\\Tours\\first.csv").substr(0, 6), "order,");
  EXPECT_EQ(Data::Query(Declarations::ConfigPath, "TourFolder"), "C:\\Tours");

  AnswerFileDialog(folder + "/second.png", &opened_in);
  Entry("Save tour as image...")->trigger();
  EXPECT_EQ(opened_in, folder);
  EXPECT_TRUE(Exists("C:\\Tours\\second.png"));
  EXPECT_EQ(message, "");

  // A name that cannot be written: the message says so, and the folder is kept.
  AnswerFileDialog(folder + "/first.csv/inside.csv", &opened_in);
  Entry("Save tour as list...")->trigger();
  EXPECT_TRUE(message.startsWith("The tour could not be written to")) << message.toStdString();
  EXPECT_EQ(ReadFile("C:\\Tours\\first.csv").substr(0, 6), "order,");
  EXPECT_EQ(Data::Query(Declarations::ConfigPath, "TourFolder"), "C:\\Tours");
}

TEST_F(WindowTourTest, PrintsThroughThePrintDialogAlsoToPdf) {
  Window& w = Open();
  LoadMap(120, 90);
  SetPoints({"X10Y10 A", "X100Y20 B", "X60Y80 C"});
  const std::string pdf = Host("C:\\tour.pdf");
  auto* poll = new QTimer(&w);
  QObject::connect(poll, &QTimer::timeout, [=] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll->stop();
    // The dialog's own choice of printing to a PDF file, as a user makes it.
    auto* printers = dialog->findChild<QComboBox*>("printers");
    printers->setCurrentIndex(printers->findText("PDF", Qt::MatchContains));
    dialog->findChild<QLineEdit*>("filename")->setText(QString::fromStdString(pdf));
    static_cast<QDialog*>(dialog)->accept();
    poll->deleteLater();
  });
  poll->start(10);
  QString message;
  DismissMessages(&message);
  Entry("Print tour...")->trigger();
  EXPECT_EQ(message, "");
  const std::string printed = ReadFile("C:\\tour.pdf");
  EXPECT_EQ(printed.substr(0, 5), "%PDF-");
  EXPECT_NE(printed.find("/Count 2"), std::string::npos) << "picture page and list page";
}

}  // namespace
}  // namespace ravlen
