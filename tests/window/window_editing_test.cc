// Point editing with the mouse: new, delete and select on the map, the names of new
// points, the announcements to the remote user, and the save that ends every edit.
#include <QAbstractItemModel>
#include <QPushButton>

#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "editing_test_support.h"

namespace ravlen {
namespace {

using Lines = std::vector<std::string>;

class EditingTest : public test::EditingTest {
 protected:
  // The mode button decides whether a later map click adds, deletes or selects a point.
  void Choose(QPushButton* mode) { QTest::mouseClick(mode, Qt::LeftButton); }
  // Clicks Locs' drawing surface in viewport coordinates, which the window turns into map
  // coordinates.
  void ClickViewport(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(window().controls().Locs->Surface(), button, {}, at);
  }
};

TEST_F(EditingTest, FirstNewPointIsNamedAAnnouncedAndSaved) {
  Window& w = OpenWithMap();
  ChooseRemoteUser("Win_B");
  Choose(w.controls().NewPoint);
  ClickMap({120, 45});
  EXPECT_EQ(Points(), (Lines{"X120Y45 A"}));
  // A new point is added to the list but not selected, so the list shows no selection.
  EXPECT_EQ(w.controls().PointList->Selected(), -1) << "a new point is not selected";
  EXPECT_EQ(w.PointCounter(), 1);
  // Adding a point sets the best tour length to 10000.
  EXPECT_EQ(w.Search().BestLength, 10000);
  EXPECT_EQ(Entries(),
            (std::vector<Lines>{{"SET SOURCE = 0.0.0.0", "SENDTO [Win_B] Ravlen: Add, X120Y45 A"}}));
  EXPECT_EQ(Stored(), "X120Y45 A\r\n");
}

TEST_F(EditingTest, LabelsAreInMapCoordinatesWhateverTheViewAndButton) {
  struct Case {
    const char* what;
    int h, v;
    bool on_map;  // the map picture, else the viewport
    QPoint at;
    Qt::MouseButton button;
    std::string label;
  };
  // Map coordinates are viewport plus (H, V): viewport (10, 30) with H 100 and V -20 is map (110,
  // 10). With H -50 the result is negative and is kept as it is. Labels B to F follow on from one
  // case to the next because the counter keeps running.
  const Case cases[] = {
      {"viewport, no scrolling", 0, 0, false, {120, 45}, Qt::LeftButton, "X120Y45 A"},
      {"viewport, scrolled", 100, -20, false, {10, 30}, Qt::LeftButton, "X110Y10 B"},
      {"map, scrolled", 100, -20, true, {110, 10}, Qt::LeftButton, "X110Y10 C"},
      {"left of the map", -50, 0, false, {10, 5}, Qt::LeftButton, "X-40Y5 D"},
      {"right button", 0, 0, true, {7, 8}, Qt::RightButton, "X7Y8 E"},
      {"middle button", 0, 0, true, {9, 8}, Qt::MiddleButton, "X9Y8 F"},
  };
  Window& w = OpenWithMap();
  Choose(w.controls().NewPoint);
  for (const Case& c : cases) {
    w.controls().HScroll->SetValue(c.h);
    w.controls().VScroll->SetValue(c.v);
    if (c.on_map) {
      ClickMap(c.at, c.button);
    } else {
      ClickViewport(c.at, c.button);
    }
    ASSERT_FALSE(Points().empty()) << c.what;
    EXPECT_EQ(Points().back(), c.label) << c.what;
  }
}

TEST_F(EditingTest, NamesFollowTheCounterNotTheList) {
  Window& w = OpenWithMap("X10Y20 A\r\nX30Y5 B\r\n");
  Choose(w.controls().NewPoint);
  for (int x : {100, 200, 300}) ClickMap({x, 100});
  // The counter starts afresh for this session, so the new points are named A, B, C beside the
  // stored A and B.
  EXPECT_EQ(Points(), (Lines{"X10Y20 A", "X30Y5 B", "X100Y100 A", "X200Y100 B", "X300Y100 C"}))
      << "the first new point of the run is A, even beside a stored A";
  Choose(w.controls().DeletePoint);
  // (299, 101) is nearest to the new C at (300, 100), so C is removed.
  ClickMap({299, 101});
  Choose(w.controls().NewPoint);
  ClickMap({50, 50});
  EXPECT_EQ(Points().back(), "X50Y50 D") << "a deleted name is not given again";

  struct Case {
    int counter_before;
    int counter_after;
    std::string label;
  };
  // Each case sets the counter directly and then adds one point. At 32767 the counter no longer
  // rises and the label repeats.
  const Case cases[] = {{190, 191, "X1Y1 \xFF"},
                        {191, 192, "X1Y1 AA"},
                        {192, 193, "X1Y1 AB"},
                        {32766, 32767, "X1Y1 AVEX"},
                        {32767, 32767, "X1Y1 AVEX"}};
  for (const Case& c : cases) {
    w.PointCounter() = static_cast<std::int16_t>(c.counter_before);
    ClickMap({1, 1});
    EXPECT_EQ(w.PointCounter(), c.counter_after) << c.counter_before;
    EXPECT_EQ(Points().back(), c.label) << c.counter_before;
  }
  // The last 11 characters of the file are the last saved entry, "X1Y1 AVEX" plus CRLF.
  EXPECT_EQ(Stored().substr(Stored().size() - 11), "X1Y1 AVEX\r\n");
}

TEST_F(EditingTest, DeleteTakesTheEarliestOfEqualDistancesAndAnnouncesItFirst) {
  Window& w = OpenWithMap("X100Y0 A\r\nX110Y0 B\r\nX120Y0 C\r\n");
  ChooseRemoteUser("Win_B");
  Choose(w.controls().DeletePoint);
  w.controls().HScroll->SetValue(100);  // the view does not matter
  // A value other than 10000, so the test can see that the delete resets it.
  w.Search().BestLength = 50;
  Lines sent_before_removal;
  // Captures the input file just before the row is removed, to prove the Remove announcement comes
  // first.
  QObject::connect(w.controls().PointList->model(), &QAbstractItemModel::rowsAboutToBeRemoved,
                   [&] { sent_before_removal = PoEntries(); });
  // A at x 100 and B at x 110 are both 5 away from x 105; the earlier entry, A, is removed.
  ClickViewport({5, 0});  // map (105, 0): A and B both 5 away
  EXPECT_EQ(sent_before_removal, (Lines{"SENDTO [Win_B] Ravlen: Remove, A"}));
  EXPECT_EQ(Points(), (Lines{"X110Y0 B", "X120Y0 C"}));
  EXPECT_EQ(w.Search().BestLength, 10000);
  EXPECT_EQ(Stored(), "X110Y0 B\r\nX120Y0 C\r\n");
}

TEST_F(EditingTest, DeleteOnAnEmptyListChangesNothingButSaves) {
  Window& w = OpenWithMap();
  ChooseRemoteUser("Win_B");
  Choose(w.controls().DeletePoint);
  w.Search().BestLength = 50;
  ClickMap({10, 10});
  EXPECT_TRUE(Points().empty());
  // An empty list leaves the best length unchanged, and nothing is announced.
  EXPECT_EQ(w.Search().BestLength, 50);
  EXPECT_TRUE(Entries().empty()) << "no announcement";
  EXPECT_TRUE(Exists(kStoredPoints));
  // The save still runs and writes an empty file.
  EXPECT_EQ(Stored(), "");
}

TEST_F(EditingTest, ClickWithoutModeSelectsTheNearestAndAnnouncesItTwice) {
  Window& w = OpenWithMap("X10Y10 A\r\nX200Y150 B\r\nX390Y290 C\r\n");
  ChooseRemoteUser("Win_B");
  // (210, 140) is about 14 pixels from B at (200, 150) and far from A and C.
  ClickMap({210, 140});
  EXPECT_EQ(w.controls().PointList->Selected(), 1);
  EXPECT_TRUE(w.controls().SelectPoint->isChecked());
  EXPECT_EQ(PoEntries(), (Lines{"SENDTO [Win_B] Ravlen: Select, B", "SENDTO [Win_B] Ravlen: Select, B"}))
      << "once from ShowPoints, once from the click";
  // No test step set the best length, and a selection does not set it to 10000.
  EXPECT_EQ(w.Search().BestLength, 0) << "selecting is no edit of the tour";
  // The entry already selected: no Click (no ShowPoints), only the click's announcement.
  w.controls().Locs->Clear();
  // (205, 150) is still nearest to B, the row already selected.
  ClickMap({205, 150});
  EXPECT_EQ(PoEntries().size(), 3u);
  EXPECT_TRUE(w.controls().Locs->Figures().empty()) << "ShowPoints did not run again";
  // Selecting saves the list unchanged.
  EXPECT_EQ(Stored(), "X10Y10 A\r\nX200Y150 B\r\nX390Y290 C\r\n");
}

TEST_F(EditingTest, TheRemoteUserDecidesWhereAnnouncementsGo) {
  struct Case {
    const char* what;
    const char* user;  // nullptr: right click on the list
    Lines sent;
  };
  const Case cases[] = {
      {"another node", "Win_B", {"SENDTO [Win_B] Ravlen: Add, X5Y6 A"}},
      {"this node's shell", "0.0.0.0", {"DO Ravlen: Add, X5Y6 B"}},
      {"none after a right click", nullptr, {}},
  };
  Window& w = OpenWithMap();
  Choose(w.controls().NewPoint);
  FileListControl* users = w.controls().UserList;
  for (const Case& c : cases) {
    // Empties the input file so that PoEntries shows only what this case sent.
    WriteFile("C:\\ZORC\\PO.in", "");
    if (c.user) {
      ChooseRemoteUser(c.user);
    } else {
      QTest::mousePress(users->viewport(), Qt::RightButton, {},
                        users->visualItemRect(users->item(0)).center());
      EXPECT_TRUE(users->selectedItems().isEmpty());
    }
    ClickMap({5, 6});
    EXPECT_EQ(PoEntries(), c.sent) << c.what;
  }
}

TEST_F(EditingTest, ClicksBeforeTheMapsListIsLoadedLeaveItsStoredPoints) {
  WriteImage(kMap, 400, 300, Qt::white);
  WriteFile(kStoredPoints, "X1Y1 KEEP\r\n");
  Window& w = OpenNode();
  SetMapName(kMap);  // named, not loaded
  Choose(w.controls().NewPoint);
  ClickMap({10, 10});
  // A double click would save the list, but with no map loaded the stored file stays untouched.
  w.PointListDblClick();
  EXPECT_EQ(Stored(), "X1Y1 KEEP\r\n") << "nothing loaded yet";

  w.LoadBMPClick();
  ClickMap({20, 20});
  // The earlier click used the name A, so the next point after the load is B, appended to the
  // loaded KEEP.
  EXPECT_EQ(Stored(), "X1Y1 KEEP\r\nX20Y20 B\r\n");

  SetMapName("C:\\Maps\\Other.bmp");  // edited, not loaded
  ClickMap({30, 30});
  // Clicks made after the name was edited but before a load go to no point-list file.
  EXPECT_FALSE(Exists("C:\\Ravlen\\Other.bmp.pixlist"));
  EXPECT_EQ(Stored(), "X1Y1 KEEP\r\nX20Y20 B\r\n");

  SetMapName("c:\\maps\\TOWN.BMP");  // the same point-list file
  w.PointListDblClick();
  // A name that differs only in case reaches the same point-list file; C stayed in the list and is
  // now saved with it.
  EXPECT_EQ(Stored(), "X1Y1 KEEP\r\nX20Y20 B\r\nX30Y30 C\r\n");
}

TEST_F(EditingTest, AStoredListThatCannotBeReadIsNeverSavedOver) {
  WriteImage(kMap, 400, 300, Qt::white);
  WriteFile(kStoredPoints, "X1Y1 KEEP\r\n");
  Window& w = OpenNode();
  SetMapName(kMap);
  // Every read-only open fails during this load, so the stored list cannot be read.
  env_.FailAlways(platform::FileOp::kOpenRead, true);
  w.LoadBMPClick();
  env_.FailAlways(platform::FileOp::kOpenRead, false);
  Choose(w.controls().NewPoint);
  ClickMap({10, 10});
  w.PointListDblClick();
  // A list that could not be read is not written over, whether by an edit's save or by a double
  // click.
  EXPECT_EQ(Stored(), "X1Y1 KEEP\r\n");

  w.LoadBMPClick();  // readable again
  ClickMap({20, 20});
  EXPECT_EQ(Stored(), "X1Y1 KEEP\r\nX20Y20 B\r\n");
}

TEST_F(EditingTest, DoubleClickOnTheListSavesIt) {
  Window& w = OpenWithMap("X1Y1 A\r\n");
  // Added to the list without a save, so only the double click below can store it.
  w.controls().PointList->Append("X2Y2 FROM AFAR");  // as a remote ADD does, unsaved
  PointListControl* list = w.controls().PointList;
  // What a double click delivers: press, release, double click, release.
  const QPoint entry = list->visualItemRect(list->item(0)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, entry);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, entry);
  EXPECT_EQ(Stored(), "X1Y1 A\r\nX2Y2 FROM AFAR\r\n");
}

TEST_F(EditingTest, LineBreaksFromOutsideNeverReachAnAnnouncement) {
  Window& w = OpenWithMap();
  ChooseRemoteUser("Win_B");
  // Labels whose names contain CR or LF, as could arrive from outside.
  SetPoints({"X10Y10 EVIL\r\nDO FORMAT C:", "X300Y200 B\nDO X"});
  ClickMap({12, 12});
  Choose(w.controls().DeletePoint);
  ClickMap({290, 210});
  SetMapName(std::string(kMap) + "\r\nDO RD C:\\");
  w.LoadBMPClick();
  const std::vector<Lines> expected = {
      {"SET SOURCE = 0.0.0.0", "SENDTO [Win_B] Ravlen: Select, EVIL"},
      {"SET SOURCE = 0.0.0.0", "SENDTO [Win_B] Ravlen: Select, EVIL"},
      {"SET SOURCE = 0.0.0.0", "SENDTO [Win_B] Ravlen: Remove, B"},
      {"SET SOURCE = 0.0.0.0", "SENDTO [Win_B] Ravlen: Load, C:\\Maps\\Town.bmp"}};
  // In every announcement the text from the first line break on is dropped: EVIL is announced
  // twice on selection, B on deletion, and the map name without its tail.
  EXPECT_EQ(Entries(), expected);
}

}  // namespace
}  // namespace ravlen
