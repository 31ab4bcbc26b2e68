// Timer2 and Timer: the idle count, the search steps, the toggle, the pause on mouse
// movement over the map, and the message taken on each housekeeping tick.
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/io.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

// Sends a move with no button held, synchronously, so the checks right after see the window's
// response; the global position is mapped from the widget point.
void MoveMouse(QWidget* widget, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &move);
}

using TimersTest = WindowTest;

TEST_F(TimersTest, EveryFourthQuietTickSwitchesTheSearchOn) {
  Window& w = Open();
  // Ticks one to three only raise IdleTicks; the fourth switches the search on, starts Timer and
  // sets the count back to zero.
  for (int tick = 1; tick <= 3; ++tick) {
    w.Timer2Tick();
    EXPECT_FALSE(w.controls().OptSeq->isChecked()) << tick;
    EXPECT_EQ(w.Search().IdleTicks, tick);
  }
  w.Timer2Tick();
  EXPECT_TRUE(w.controls().OptSeq->isChecked());
  EXPECT_TRUE(w.controls().Timer->isActive());
  EXPECT_EQ(w.Search().IdleTicks, 0);
}

TEST_F(TimersTest, TheRunningTimersSwitchTheSearchOnAndStepIt) {
  // Here the real timers do the work: four 250 ms housekeeping ticks, about one second, switch the
  // search on well within the 3000 ms wait.
  env_.QueueRandom({0.6, 0.1, 0.8, 0.3});
  Window& w = Open(/*keep_timer2=*/true);
  SetPoints({"X0Y0 A", "X100Y0 B", "X100Y100 C", "X0Y100 D"});
  w.Search().BestLength = 10000;
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.controls().OptSeq->isChecked(); }, 3000));
  // 400 is the square's perimeter, four legs of 100, the shortest tour of these points; the wait
  // ends once the steps have reached it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.Search().BestLength == 400; }, 5000)) << w.Search().BestLength;
  EXPECT_TRUE(w.windowTitle().startsWith("ZOR Ravlen GUI program v210 -- Last improovement:"));
  EXPECT_EQ(w.controls().Locs->Figures().size(), 12u) << "the adopted tour is drawn";
}

TEST_F(TimersTest, AStepAdoptsAShorterOrderAndDrawsIt) {
  env_.QueueRandom({0.6, 0.1, 0.8, 0.3});  // candidate 2, 0, 3, 1
  Window& w = Open();
  SetPoints({"X0Y0 A", "X100Y0 B", "X100Y100 C", "X0Y100 D"});
  w.Search().BestLength = 10000;
  w.SetOptSeq(true);
  w.TimerTick();
  EXPECT_EQ(Points(), (std::vector<std::string>{"X100Y100 C", "X0Y0 A", "X0Y100 D", "X100Y0 B"}));
  // The adopted order C, A, D, B has legs 141.42 + 100 + 141.42 + 100 = 482.84, kept as 482, and
  // the caption shows the gain 10000 - 482 = 9518.
  EXPECT_EQ(w.Search().BestLength, 482);
  EXPECT_EQ(w.windowTitle().toStdString(), "ZOR Ravlen GUI program v210 -- Last improovement:9518");
  EXPECT_EQ(w.controls().BMP->Figures().size(), 12u);
  EXPECT_TRUE(w.controls().Timer->isActive()) << "the step enables its timer again";
}

TEST_F(TimersTest, TheToggleRunsTheSearchTimer) {
  Window& w = OpenShown();
  QPushButton* toggle = w.controls().OptSeq;
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(w.controls().Timer->isActive());
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(w.controls().Timer->isActive());
  w.SetOptSeq(true);
  EXPECT_TRUE(w.controls().Timer->isActive());
}

TEST_F(TimersTest, MouseMovementOverTheMapPausesTheSearch) {
  WriteImage("C:\\Maps\\Town.bmp", 100, 80, Qt::white);
  Window& w = OpenShown();
  w.controls().BMPfile->setText("C:\\Maps\\Town.bmp");
  w.LoadBMPClick();
  struct Case {
    const char* name;
    QWidget* widget;
    bool pauses;
  };
  const Case cases[] = {{"map", w.controls().BMP->Surface(), true},
                        {"viewport", w.controls().Locs->Surface(), true},
                        {"point list", w.controls().PointList->viewport(), false}};
  for (const Case& c : cases) {
    // The search is switched on again for each case, since a pausing case leaves it off.
    w.SetOptSeq(true);
    // This tick raises IdleTicks from zero, so for the point list, which does not pause, the count
    // must stay non-zero.
    w.Timer2Tick();
    MoveMouse(c.widget, QPoint(20, 20));
    EXPECT_EQ(!w.controls().OptSeq->isChecked(), c.pauses) << c.name;
    EXPECT_EQ(!w.controls().Timer->isActive(), c.pauses) << c.name;
    EXPECT_EQ(w.Search().IdleTicks == 0, c.pauses) << c.name;
  }
}

TEST_F(TimersTest, EachTickTakesOneMessageFromTheInterfaceQueue) {
  Window& w = Open();
  w.Timer2Tick();  // registers the interface queue in the locator
  const std::string queue = Data::Query("C:\\FileLoc", "Ravlen interface");
  ASSERT_EQ(queue, "C:\\Ravlen\\Ravlen.interface.POF");
  // Each entry is wrapped with its sender's address, which the tick that takes it leaves in
  // IO::LastSource.
  File::AppendEntry(queue, File::WrapSource("10.0.0.2", "add, x5y7 home"));
  File::AppendEntry(queue, File::WrapSource("10.0.0.3", "?"));
  w.Timer2Tick();
  EXPECT_EQ(IO::LastSource, "10.0.0.2");
  EXPECT_NE(File::ReadTopEntry(queue).find("10.0.0.3"), std::string::npos)
      << "the second message waits for the next tick";
  w.Timer2Tick();
  EXPECT_EQ(IO::LastSource, "10.0.0.3");
  // Once the second message is taken the queue has no top entry, which ReadTopEntry gives as empty
  // text.
  EXPECT_EQ(File::ReadTopEntry(queue), "");
}

}  // namespace
}  // namespace ravlen
