// Opening a map through the real window: "Open map..." and "Recent maps" on the right
// click of "Load BitMaP", an image file dropped on the window, and the notice that
// tells of a map that cannot be loaded. Each does what typing the name and pressing
// "Load BitMaP" does.
#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "databank/data.h"
#include "window/fading_notice.h"
#include "window/file_list_control.h"
#include "window/picture.h"
#include "window_test_support.h"
#include "dialog_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

class MapMenuTest : public WindowTest {
 protected:
  // A remote user Win_B chosen, as a selection in UserList does.
  void ChooseWinB() {
    RegisterPoInput();
    WriteFile("C:\\Nodes\\Win_B", "node");
    Data::Set("C:\\FileLoc", "ZORC Cluster Nodes", "C:\\Nodes");
  }
  QAction* OpenEntry() { return window().controls().LoadBMPMenu->actions().front(); }
  std::string Name() { return window().controls().BMPfile->text().toStdString(); }
  QSize ImageSize() { return window().controls().BMP->Image().size(); }
  QString DropText(const std::string& host) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(host))});
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&window(), &enter);
    if (!enter.isAccepted()) return QStringLiteral("refused");
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&window(), &drop);
    return QStringLiteral("dropped");
  }
};

TEST_F(MapMenuTest, OpenMapStartsInTheMapsFolderAndLoadsAsTheButtonDoes) {
  ChooseWinB();
  WriteImage("C:\\Maps\\Town.bmp", 30, 20, Qt::white);
  WriteImage("C:\\Maps\\Harbour.PNG", 40, 25, Qt::blue, "PNG");
  WriteFile("C:\\Ravlen\\Harbour.PNG.pixlist", "X1Y2 Q\r\nX3Y4 R\r\n");
  Window& w = Open();
  w.controls().UserList->item(0)->setSelected(true);
  w.controls().BMPfile->setText("C:\\Maps\\Town.bmp");
  // A right click on the button shows the menu.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  QApplication::sendEvent(w.controls().LoadBMP, &click);
  EXPECT_TRUE(w.controls().LoadBMPMenu->isVisible());
  w.controls().LoadBMPMenu->hide();
  EXPECT_EQ(OpenEntry()->text(), "Open map...");

  QString opened_in, filters;
  test::AnswerNextDialog<QFileDialog>(&w, [&](QFileDialog* dialog) {
    opened_in = dialog->directory().absolutePath();
    filters = dialog->nameFilters().join(";;");
    dialog->findChild<QLineEdit*>("fileNameEdit")
        ->setText(QString::fromStdString(Host("C:\\Maps\\Harbour.PNG")));
    static_cast<QDialog*>(dialog)->accept();
  });
  OpenEntry()->trigger();
  EXPECT_EQ(opened_in.toStdString(), Host("C:\\Maps"));
  for (const char* pattern : {"*.bmp", "*.BMP", "*.png", "*.PNG", "*.jpg", "*.gif"})
    EXPECT_TRUE(filters.contains(pattern)) << pattern << " in " << filters.toStdString();
  EXPECT_EQ(Name(), "C:\\Maps\\Harbour.PNG");
  EXPECT_EQ(ImageSize(), QSize(40, 25));
  EXPECT_EQ(Points(), (std::vector<std::string>{"X1Y2 Q", "X3Y4 R"}));
  EXPECT_EQ(PoEntries(), (std::vector<std::string>{
                             "SENDTO [Win_B] Ravlen: Load, C:\\Maps\\Harbour.PNG"}));
  EXPECT_EQ(Data::Query(Declarations::ConfigPath, "BMPFile"), "C:\\Maps\\Harbour.PNG");

  // Cancelling changes nothing.
  test::AnswerNextDialog<QFileDialog>(&w, [](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->reject(); });
  OpenEntry()->trigger();
  EXPECT_EQ(Name(), "C:\\Maps\\Harbour.PNG");
  EXPECT_EQ(PoEntries().size(), 1u);
}

TEST_F(MapMenuTest, RecentMapsKeepsTheLastEightThatLoadedAcrossARestart) {
  std::vector<std::string> maps;
  for (int i = 0; i < 10; ++i) {
    maps.push_back("C:\\Maps\\M" + std::to_string(i) + ".bmp");
    WriteImage(maps.back(), 10 + i, 10, Qt::white);
  }
  Window& w = Open();
  EXPECT_TRUE(w.RecentMaps().empty());
  w.UpdateLoadBMPMenu();
  EXPECT_FALSE(w.controls().RecentMapsMenu->isEnabled()) << "nothing to offer yet";
  for (const std::string& map : maps) w.OpenMap(map);
  w.OpenMap("C:\\Maps\\Missing.bmp");  // does not load: not remembered
  w.OpenMap("c:\\maps\\m5.BMP");       // loaded again: moves to the front, once
  const std::vector<std::string> expected = {"c:\\maps\\m5.BMP", maps[9], maps[8], maps[7],
                                             maps[6],            maps[4], maps[3], maps[2]};
  EXPECT_EQ(w.RecentMaps(), expected);

  w.close();
  Window& again = Open();
  EXPECT_EQ(again.RecentMaps(), expected) << "kept in the configuration databank";
  again.UpdateLoadBMPMenu();
  const QList<QAction*> entries = again.controls().RecentMapsMenu->actions();
  ASSERT_EQ(entries.size(), 8);
  EXPECT_EQ(entries[2]->text().toStdString(), maps[8]);
  again.controls().RecentMapsMenu->triggered(entries[2]);
  EXPECT_EQ(Name(), maps[8]);
  EXPECT_EQ(ImageSize(), QSize(18, 10));
  EXPECT_EQ(again.RecentMaps().front(), maps[8]);
}

TEST_F(MapMenuTest, ADroppedImageFileOpensAsTheButtonDoes) {
  ChooseWinB();
  WriteImage("C:\\Maps\\Dropped.bmp", 33, 22, Qt::red);
  WriteFile("C:\\Ravlen\\Dropped.bmp.pixlist", "X7Y8 D\r\n");
  Window& w = OpenShown();
  w.controls().UserList->item(0)->setSelected(true);
  EXPECT_EQ(DropText(Host("C:\\Maps\\Dropped.bmp")), "dropped");
  EXPECT_EQ(Name(), "C:\\Maps\\Dropped.bmp");
  EXPECT_EQ(ImageSize(), QSize(33, 22));
  EXPECT_EQ(Points(), (std::vector<std::string>{"X7Y8 D"}));
  EXPECT_EQ(PoEntries(), (std::vector<std::string>{
                             "SENDTO [Win_B] Ravlen: Load, C:\\Maps\\Dropped.bmp"}));
  // A file outside the drive folder is reached through Z:.
  EXPECT_EQ(DropText("/nonexistent-ravlen/x.png"), "dropped");
  EXPECT_EQ(Name(), "Z:\\nonexistent-ravlen\\x.png");
  // What is no local file is refused.
  QMimeData web;
  web.setUrls({QUrl("https://example.org/map.png")});
  QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &web, Qt::LeftButton, {});
  QApplication::sendEvent(&w, &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST_F(MapMenuTest, AMapThatCannotBeLoadedIsToldInANoticeThatFades) {
  WriteImage("C:\\Maps\\Town.bmp", 30, 20, Qt::white);
  WriteFile("C:\\Maps\\Broken.bmp", "no image at all");
  WriteFile("C:\\Ravlen\\Broken.bmp.pixlist", "X1Y1 K\r\n");
  Window& w = OpenShown();
  FadingNotice* notice = w.controls().MapNotice;
  w.OpenMap("C:\\Maps\\Town.bmp");
  EXPECT_FALSE(notice->isVisible());
  for (const char* name : {"C:\\Maps\\Broken.bmp", "C:\\Maps\\Missing.bmp"}) {
    w.OpenMap(name);
    EXPECT_TRUE(notice->isVisible()) << name;
    EXPECT_TRUE(notice->text().contains(name)) << notice->text().toStdString();
    EXPECT_EQ(ImageSize(), QSize(30, 20)) << "the old image stays";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no dialog waits";
  }
  EXPECT_TRUE(Points().empty()) << "the list of the missing map's name: none";
  EXPECT_TRUE(notice->text().contains("The point list now belongs to this name (0 points)"))
      << notice->text().toStdString();
  // A name from another node or a dropped file is shown as it stands, never as markup
  // (rich text could make the label read a file that the name points at).
  w.OpenMap("C:\\Maps\\<img src=\"/dev/zero\">.bmp");
  EXPECT_EQ(notice->textFormat(), Qt::PlainText);
  EXPECT_TRUE(notice->text().contains("<img src=")) << notice->text().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, kNoticeShownMs + kNoticeFadeMs + 3000));
  // An empty name removes the image and is no failure.
  w.OpenMap("");
  EXPECT_FALSE(notice->isVisible());
  EXPECT_TRUE(w.controls().BMP->Image().isNull());
}

// The notice of a map that cannot be loaded says whose the point list now is, and it is
// so: the points placed on the old image go with the failed name.
TEST_F(MapMenuTest, TheNoticeOfAFailedLoadSaysWhereThePointsGo) {
  WriteImage("C:\\Maps\\Town.bmp", 300, 200, Qt::white);
  WriteFile("C:\\Ravlen\\Town.bmp.pixlist", "X1Y1 T\r\n");
  WriteFile("C:\\Ravlen\\notes.png.pixlist", "X5Y5 N\r\n");
  Window& w = OpenShown();
  FadingNotice* notice = w.controls().MapNotice;
  w.OpenMap("C:\\Maps\\Town.bmp");
  w.OpenMap("C:\\Maps\\notes.png");
  EXPECT_TRUE(notice->text().contains("C:\\Maps\\notes.png")) << notice->text().toStdString();
  EXPECT_TRUE(notice->text().contains("The point list now belongs to this name (1 point): "
                                      "points placed now are saved with it. The old map stays "
                                      "in view."))
      << notice->text().toStdString();
  w.controls().NewPoint->setChecked(true);
  w.LocsMouseUp(Qt::LeftButton, {}, 40, 30);
  EXPECT_EQ(ReadFile("C:\\Ravlen\\notes.png.pixlist"), "X5Y5 N\r\nX40Y30 A\r\n");
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), "X1Y1 T\r\n");

  // A name without a folder keeps no points, and the notice says so.
  w.OpenMap("notes.png");
  EXPECT_TRUE(notice->text().contains("points placed now are not saved"))
      << notice->text().toStdString();
  // The whole text fits the notice: its height is what the text needs at its width.
  EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
}

// A file too large to decode at once is read beside the window's thread; when it holds
// no image, the notice says so once the decoding ends, as for a small file.
TEST_F(MapMenuTest, ALargeFileThatHoldsNoImageIsToldToo) {
  WriteImage("C:\\Maps\\Town.bmp", 30, 20, Qt::white);
  WriteFile("C:\\Maps\\Large.bmp", std::string(kMaxMapBytesDecodedAtOnce + 1024, 'x'));
  Window& w = OpenShown();
  FadingNotice* notice = w.controls().MapNotice;
  w.OpenMap("C:\\Maps\\Town.bmp");
  w.OpenMap("C:\\Maps\\Large.bmp");
  EXPECT_TRUE(w.DecodingMap());
  EXPECT_FALSE(notice->isVisible()) << "nothing is known yet";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.DecodingMap(); }, 60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 5000));
  EXPECT_TRUE(notice->text().contains("C:\\Maps\\Large.bmp")) << notice->text().toStdString();
  EXPECT_EQ(ImageSize(), QSize(30, 20)) << "the old image stays";
}

// A missing map opened while an earlier one is still being decoded is told at once: the
// earlier decoding is no longer the one that counts.
TEST_F(MapMenuTest, AMissingMapOpenedDuringADecodingIsTold) {
  WriteFile("C:\\Maps\\Large.bmp", std::string(kMaxMapBytesDecodedAtOnce + 1024, 'x'));
  Window& w = OpenShown();
  FadingNotice* notice = w.controls().MapNotice;
  w.OpenMap("C:\\Maps\\Large.bmp");
  ASSERT_TRUE(w.DecodingMap());
  w.OpenMap("C:\\Maps\\Missing.bmp");
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->text().contains("C:\\Maps\\Missing.bmp")) << notice->text().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.DecodingMap(); }, 60000));
  EXPECT_TRUE(notice->text().contains("C:\\Maps\\Missing.bmp")) << notice->text().toStdString();
}

}  // namespace
}  // namespace ravlen
