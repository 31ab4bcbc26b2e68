// Naming, centring and deleting a point from the right click on its entry in the
// point list, through the real window; the rename announced to a remote user as the
// removal of the old label and the addition of the new one.
#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "databank/data.h"
#include "window/file_list_control.h"
#include "window/point_list_control.h"
#include "window/point_rename.h"
#include "window/scroll_bar.h"
#include "window_test_support.h"
#include "dialog_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

class PointMenuTest : public WindowTest {
 protected:
  // Town.bmp with its list loaded, Win_B chosen as remote user, the window shown.
  Window& OpenTown(int width = 100, int height = 100) {
    RegisterPoInput();
    WriteFile("C:\\Nodes\\Win_B", "node");
    Data::Set("C:\\FileLoc", "ZORC Cluster Nodes", "C:\\Nodes");
    WriteImage("C:\\Maps\\Town.bmp", width, height, Qt::white);
    WriteFile("C:\\Ravlen\\Town.bmp.pixlist", "X10Y20 A\r\nX30Y5 B\r\nX900Y800 C\r\n");
    Window& w = OpenShown();
    w.controls().BMPfile->setText("C:\\Maps\\Town.bmp");
    w.LoadBMPClick();
    w.controls().UserList->item(0)->setSelected(true);
    return w;
  }
  // A right click on the entry at `row`; the menu's entry `text`.
  QAction* RightClick(int row, const char* text) {
    PointListControl* list = window().controls().PointList;
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &click);
    EXPECT_TRUE(window().controls().PointListMenu->isVisible());
    window().controls().PointListMenu->hide();
    for (QAction* action : window().controls().PointListMenu->actions())
      if (action->text() == QLatin1String(text)) return action;
    ADD_FAILURE() << "no entry " << text;
    return nullptr;
  }
  void Choose(QAction* action) { window().controls().PointListMenu->triggered(action); }
  // The dialog has laid itself out for `label`'s text: the label has its full size hint,
  // the height its wrapped text needs at the width it has, and lies inside the dialog.
  static void ExpectShownWhole(QDialog* dialog, QLabel* label) {
    const auto laid_out = [&] {
      return label->width() >= label->sizeHint().width() &&
             label->height() >= label->sizeHint().height();
    };
    EXPECT_TRUE(QTest::qWaitFor(laid_out, 2000))
        << label->text().toStdString() << ": " << label->width() << "x" << label->height()
        << " shown, hint " << label->sizeHint().width() << "x" << label->sizeHint().height();
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    EXPECT_TRUE(dialog->rect().contains(QRect(label->mapTo(dialog, QPoint(0, 0)), label->size())))
        << label->text().toStdString();
    const QString text = label->text();
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s"))))
      EXPECT_LE(label->fontMetrics().horizontalAdvance(word), label->contentsRect().width())
          << word.toStdString();
  }
};

TEST_F(PointMenuTest, ARenameKeepsTheCoordinatesIsAnnouncedAndWritten) {
  Window& w = OpenTown();
  QString reason;
  test::AnswerNextDialog<QDialog>(&w, [&](QDialog* dialog) {
    dialog->findChild<QLineEdit*>("name")->setText("  Town Hall ");
    reason = dialog->findChild<QLabel*>("reason")->text();
    dialog->accept();
  });
  Choose(RightClick(0, "Rename point..."));
  EXPECT_EQ(reason, "");
  EXPECT_EQ(Points(), (std::vector<std::string>{"X10Y20 Town Hall", "X30Y5 B", "X900Y800 C"}));
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"),
            "X10Y20 Town Hall\r\nX30Y5 B\r\nX900Y800 C\r\n");
  // The old label leaves the other node, the new one comes.
  const std::vector<std::string> entries = PoEntries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(entries.end() - 2, entries.end()),
            (std::vector<std::string>{"SENDTO [Win_B] Ravlen: Remove, A",
                                      "SENDTO [Win_B] Ravlen: Add, X10Y20 Town Hall"}));
  // The list taken along names the point.
  MakeFolder("C:\\Out");
  ASSERT_TRUE(w.SaveTourList("C:\\Out\\t.csv"));
  EXPECT_NE(ReadFile("C:\\Out\\t.csv").find("\r\n1,Town Hall,10,20,"), std::string::npos);
  // Mouse points still get one-character names.
  w.controls().NewPoint->setChecked(true);
  w.LocsMouseUp(Qt::LeftButton, {}, 50, 60);
  EXPECT_EQ(Points().back(), "X50Y60 A");
}

TEST_F(PointMenuTest, TheDialogRefusesWhatALabelCannotHoldAndSaysWhy) {
  Window& w = OpenTown();
  const struct {
    QString name;
    bool refused;
  } cases[] = {
      {QString::fromUtf8("Caf\u00E9"), false},           // Latin-1: one byte
      {QString::fromUtf8("5 \u20AC"), true},             // euro sign: no byte of its own
      {QString::fromUtf8("\u6771\u4EAC"), true},
      {QStringLiteral("Main,Station"), true},
      {QStringLiteral("say \"hi\""), true},
      {QStringLiteral("   "), true},
      {QStringLiteral("\tTab"), true},                    // a control character at an end
      {QString::fromUtf8("\u0085Next"), true},
      {QStringLiteral("  Blanks  "), false},
      {QString(LongestName({10, 20}), QLatin1Char('n')), false},
  };
  for (const auto& c : cases) {
    QString reason;
    bool ok_enabled = false;
    test::AnswerNextDialog<QDialog>(&w, [&](QDialog* dialog) {
      dialog->findChild<QLineEdit*>("name")->setText(c.name);
      QLabel* label = dialog->findChild<QLabel*>("reason");
      reason = label->text();
      if (!reason.isEmpty()) ExpectShownWhole(dialog, label);
      ok_enabled = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
      if (ok_enabled) {
        dialog->accept();
      } else {
        dialog->reject();
      }
    });
    const std::vector<std::string> before = Points();
    Choose(RightClick(0, "Rename point..."));
    EXPECT_EQ(ok_enabled, !c.refused) << c.name.toStdString();
    EXPECT_EQ(reason.isEmpty(), !c.refused) << c.name.toStdString();
    if (c.refused) EXPECT_EQ(Points(), before) << c.name.toStdString();
  }
  EXPECT_EQ(Points().front().size(), 1000u) << "the longest name fills the label to 1,000";
  // The name box holds no more than that.
  EXPECT_FALSE(w.RenamePoint(0, std::string(LongestName({10, 20}) + 1, 'n')));
  EXPECT_TRUE(w.RenamePoint(0, "Caf\xE9"));
  EXPECT_EQ(Points().front(), "X10Y20 Caf\xE9");
  EXPECT_NE(RenameRefusal(QString::fromUtf8("\u20AC"), {1, 1}).indexOf(QString::fromUtf8("\u20AC")), -1)
      << "the reason names the character";
}

// A label from another node may hold a name of any length without a blank.
TEST_F(PointMenuTest, TheDialogShowsALongLabelWhole) {
  Window& w = OpenTown();
  SetPoints({"X1Y1 " + std::string(900, 'w'), "X2Y2 B"});
  bool shown = false;
  test::AnswerNextDialog<QDialog>(&w, [&](QDialog* dialog) {
    ExpectShownWhole(dialog, dialog->findChild<QLabel*>("question"));
    shown = true;
    dialog->reject();
  });
  Choose(RightClick(0, "Rename point..."));
  EXPECT_TRUE(shown);
}

// The right button only opens the menu: no selection, no gliding, no announcement; the
// menu acts on the entry under the mouse. The left click still selects and announces.
TEST_F(PointMenuTest, ARightClickOnlyOpensTheMenu) {
  Window& w = OpenTown(2000, 2000);
  PointListControl* list = w.controls().PointList;
  const std::size_t queued = PoEntries().size();
  const int h = w.controls().HScroll->value(), v = w.controls().VScroll->value();
  const QPoint at = list->visualItemRect(list->item(2)).center();
  // The platform turns a right press and release into these events, then the menu.
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
  QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::RightButton, {}, at);
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &click);
  QApplication::processEvents();
  EXPECT_TRUE(w.controls().PointListMenu->isVisible());
  EXPECT_EQ(list->Selected(), -1);
  EXPECT_EQ(list->currentRow(), -1);
  EXPECT_FALSE(w.controls().SelectPoint->isChecked()) << "no Click ran";
  EXPECT_EQ(PoEntries().size(), queued) << "nothing sent to the remote user";
  EXPECT_EQ(w.controls().HScroll->value(), h);
  EXPECT_EQ(w.controls().VScroll->value(), v);
  w.controls().PointListMenu->hide();
  // The menu's choice is for the entry under the mouse.
  for (QAction* action : w.controls().PointListMenu->actions()) {
    if (action->text() == "Centre on point") Choose(action);
  }
  const QSize view = w.controls().Locs->size();
  EXPECT_LE(std::abs(900 - w.controls().HScroll->value() - view.width() / 2), 40);
  EXPECT_EQ(list->Selected(), -1);
  EXPECT_EQ(PoEntries().size(), queued);

  // The left click selects, glides and announces as ever.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
  EXPECT_EQ(list->Selected(), 1);
  EXPECT_TRUE(w.controls().SelectPoint->isChecked());
  EXPECT_EQ(PoEntries().back(), "SENDTO [Win_B] Ravlen: Select, B");
}

TEST_F(PointMenuTest, UnreadableLabelsCanOnlyBeDeleted) {
  Window& w = OpenTown();
  SetPoints({"Y1X1 bad", "X1Y1 A"});
  RightClick(0, "Delete point");
  for (QAction* action : w.controls().PointListMenu->actions()) {
    if (action->isSeparator()) continue;
    EXPECT_EQ(action->isEnabled(), action->text() == "Delete point" ||
                                       action->text() == "Import points...")
        << action->text().toStdString();
  }
  EXPECT_FALSE(w.RenamePoint(0, "Good"));
}

TEST_F(PointMenuTest, CentreBringsThePointNearTheMiddleAndDeleteRemovesIt) {
  Window& w = OpenTown(2000, 2000);
  Choose(RightClick(2, "Centre on point"));
  const QSize view = w.controls().Locs->size();
  const int x = 900 - w.controls().HScroll->value(), y = 800 - w.controls().VScroll->value();
  EXPECT_LE(std::abs(x - view.width() / 2), 40) << x;
  EXPECT_LE(std::abs(y - view.height() / 2), 40) << y;

  Choose(RightClick(1, "Delete point"));
  EXPECT_EQ(Points(), (std::vector<std::string>{"X10Y20 A", "X900Y800 C"}));
  EXPECT_EQ(w.Search().BestLength, 10000);
  EXPECT_EQ(PoEntries().back(), "SENDTO [Win_B] Ravlen: Remove, B");
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), "X10Y20 A\r\nX900Y800 C\r\n");
}

}  // namespace
}  // namespace ravlen
