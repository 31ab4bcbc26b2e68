// The controls that bridge Qt to the behaviours: the refusing scroll bar and the two
// list controls.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "platform/fault_env.h"
#include "window/file_list_control.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::App;

// The later tests rely on these settings: a range of -1000..1000, steps of 5 and 100, and tracking
// off. With tracking off, a dragged slider changes the value only when it is let go.
TEST(ScrollBarTest, StartsWithItsSettings) {
  App();
  ScrollBar bar(Qt::Horizontal, nullptr);
  EXPECT_EQ(bar.minimum(), -1000);
  EXPECT_EQ(bar.maximum(), 1000);
  EXPECT_EQ(bar.singleStep(), 5);
  EXPECT_EQ(bar.pageStep(), 100);
  EXPECT_EQ(bar.value(), 0);
  EXPECT_FALSE(bar.hasTracking());
}

// Each case starts a fresh bar at `start` and then sets a double. A target outside -1000..1000 is
// refused: the call returns false, the value stays, and no Change fires. For example, 1000 -> 1001
// stays 1000, while 999 -> 1000 moves and signals once. Setting the current value (12 -> 12) also
// returns false, because nothing changes.
TEST(ScrollBarTest, RefusesValuesOutsideItsRangeInsteadOfClamping) {
  App();
  struct Case {
    int start;
    double set;
    bool changes;
    int value;
  };
  const Case cases[] = {
      {0, 35, true, 35},        {999, 1000, true, 1000},  {1000, 1001, false, 1000},
      {-1000, -1001, false, -1000}, {0, 5000, false, 0},  {0, -1e12, false, 0},
      {12, 12, false, 12},      {0, -1000, true, -1000},
  };
  for (const Case& c : cases) {
    ScrollBar bar(Qt::Vertical, nullptr);
    bar.SetValue(c.start);
    // The spy is attached after the starting SetValue, so only the change under test is counted.
    QSignalSpy changes(&bar, &ScrollBar::Change);
    EXPECT_EQ(bar.SetValue(c.set), c.changes) << c.start << " -> " << c.set;
    EXPECT_EQ(bar.value(), c.value) << c.start << " -> " << c.set;
    EXPECT_EQ(changes.count(), c.changes ? 1 : 0) << c.start << " -> " << c.set;
  }
}

// One single step up and one page step down give 0 + 5 - 100 = -95. Each triggered action emits
// its own Change.
TEST(ScrollBarTest, UserStepsReportEachChange) {
  App();
  ScrollBar bar(Qt::Horizontal, nullptr);
  QSignalSpy changes(&bar, &ScrollBar::Change);
  bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
  bar.triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(bar.value(), -95);
  EXPECT_EQ(changes.count(), 2);
}

// While the slider is held down, setSliderPosition moves only the slider position. The value stays
// 0 and nothing is reported until setSliderDown(false) commits the last position, 300, with
// exactly one Change.
TEST(ScrollBarTest, DraggingReportsOnlyTheValueItIsLetGoAt) {
  App();
  ScrollBar bar(Qt::Horizontal, nullptr);
  QSignalSpy changes(&bar, &ScrollBar::Change);
  bar.setSliderDown(true);
  for (int position : {100, 200, 300}) bar.setSliderPosition(position);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(bar.value(), 0);
  bar.setSliderDown(false);
  EXPECT_EQ(bar.value(), 300);
  EXPECT_EQ(changes.count(), 1);
}

// After appending C, A and B, Replace(1) turns A into Z and Remove(0) drops C, which leaves Z then
// B. Entries keep their insertion order and are not sorted by label. At(7), past the end, gives an
// empty string.
TEST(PointListControlTest, KeepsTextsInInsertionOrder) {
  App();
  PointListControl list(nullptr);
  for (const char* label : {"X5Y5 C", "X1Y1 A", "X3Y3 B"}) list.Append(label);
  list.Replace(1, "X2Y2 Z");
  list.Remove(0);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.At(0), "X2Y2 Z");
  EXPECT_EQ(list.At(1), "X3Y3 B");
  EXPECT_EQ(list.At(7), "");
  // Single-byte texts pass unchanged.
  list.Append(std::string("X1Y1 \xE9\xFF\r\n"));
  // The high bytes and the CR LF come back byte for byte, with no re-encoding or trimming.
  EXPECT_EQ(list.At(2), std::string("X1Y1 \xE9\xFF\r\n"));
}

// Click fires only when Select changes the selection. Removing entry 0 shifts the selected entry
// from index 1 to 0. Removing that entry leaves -1. The final count of 2 shows that Remove, Clear
// and an out-of-range Select emit no Click.
TEST(PointListControlTest, ClickRunsOnEveryChangeOfTheSelectionOnly) {
  App();
  PointListControl list(nullptr);
  for (const char* label : {"X1Y1 A", "X2Y2 B", "X3Y3 C"}) list.Append(label);
  QSignalSpy clicks(&list, &PointListControl::Click);
  list.Select(1);
  EXPECT_EQ(list.Selected(), 1);
  EXPECT_EQ(clicks.count(), 1);
  list.Select(1);  // no change
  EXPECT_EQ(clicks.count(), 1);
  list.Append("X4Y4 D");
  list.Remove(0);  // the selection moves along with its entry
  EXPECT_EQ(list.Selected(), 0);
  list.Remove(0);  // the selected entry goes: none stays selected
  EXPECT_EQ(list.Selected(), -1);
  list.Select(0);
  list.Clear();
  EXPECT_EQ(list.Selected(), -1);
  EXPECT_EQ(clicks.count(), 2) << "only the two Select calls click";
  list.Select(5);  // no such entry
  EXPECT_EQ(clicks.count(), 2);
}

// The window must be exposed before real mouse and key events reach the viewport. Key_Up moving
// the selection from 1 to 0 counts as a second Click, so keyboard changes click just as mouse
// changes do.
TEST(PointListControlTest, UserClickAndDoubleClick) {
  App();
  PointListControl list(nullptr);
  list.resize(200, 200);
  for (const char* label : {"X1Y1 A", "X2Y2 B"}) list.Append(label);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QSignalSpy clicks(&list, &PointListControl::Click);
  QSignalSpy double_clicks(&list, &PointListControl::DblClick);
  const QPoint second = list.visualItemRect(list.item(1)).center();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second);
  EXPECT_EQ(list.Selected(), 1);
  EXPECT_EQ(clicks.count(), 1);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, second);
  EXPECT_EQ(double_clicks.count(), 1);
  QTest::keyClick(list.viewport(), Qt::Key_Up);
  EXPECT_EQ(list.Selected(), 0);
  EXPECT_EQ(clicks.count(), 2);
}

class FileListControlTest : public ::testing::Test {
 protected:
  FileListControlTest() { App(); }
  // Creates C:\Nodes on the temporary drives if needed, then writes a one-byte file there. Host
  // turns the drive path into one std::filesystem can use.
  void Touch(const std::string& name) {
    std::filesystem::create_directories(drives_.Host("C:\\Nodes"));
    std::ofstream(drives_.Host("C:\\Nodes\\" + name)) << "x";
  }
  platform::TempDrives drives_;
};

TEST_F(FileListControlTest, ListsMatchingFilesInNameOrder) {
  for (const char* name : {"win_b", "Win_A", "grp_x", "0.0.0.0", "other", "Win", "10.0.0.1"}) {
    Touch(name);
  }
  std::filesystem::create_directories(drives_.Host("C:\\Nodes\\Win_folder"));
  FileListControl list("Win_*;grp_*;0.0.0.0", nullptr);
  list.SetFolder("C:\\Nodes");
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"0.0.0.0", "Win_A", "grp_x", "win_b"}));
}

TEST_F(FileListControlTest, NamesWithLineBreaksAreNotOffered) {
  // Such a name would become a line of its own in the shell's queue.
  for (const char* name : {"Win_A", "Win_x\rDO evil", "Win_y\nDO evil"}) Touch(name);
  FileListControl list("Win_*", nullptr);
  list.SetFolder("C:\\Nodes");
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"Win_A"}));
}

TEST_F(FileListControlTest, MissingOrEmptyFolderGivesNoEntries) {
  Touch("Win_A");
  FileListControl list("Win_*;grp_*;0.0.0.0", nullptr);
  // Each round first fills the list from C:\Nodes. An empty name, a missing folder or a path
  // naming a file must then empty the list rather than keep the earlier entries.
  for (const char* folder : {"", "C:\\NoSuchFolder", "C:\\Nodes\\Win_A"}) {
    list.SetFolder("C:\\Nodes");
    list.SetFolder(folder);
    EXPECT_TRUE(list.Entries().empty()) << folder;
  }
}

// A right press selects nothing but still counts as a MouseDown. The left click then selects the
// entry and clicks, so two downs are counted.
TEST_F(FileListControlTest, OnlyTheLeftButtonSelects) {
  Touch("Win_A");
  Touch("Win_B");
  FileListControl list("Win_*", nullptr);
  list.resize(200, 100);
  list.SetFolder("C:\\Nodes");
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QSignalSpy clicks(&list, &FileListControl::Click);
  QSignalSpy downs(&list, &FileListControl::MouseDown);
  const QPoint first = list.visualItemRect(list.item(0)).center();
  QTest::mousePress(list.viewport(), Qt::RightButton, {}, first);
  EXPECT_TRUE(list.selectedItems().isEmpty());
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, first);
  EXPECT_EQ(list.selectedItems().size(), 1);
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(downs.count(), 2);
  // A Ctrl click keeps the choice, as in a single-selection list box.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, first);
  EXPECT_EQ(list.selectedItems().size(), 1);
  EXPECT_EQ(clicks.count(), 1);
  // DeselectAll clears the selection without emitting Click.
  list.DeselectAll();
  EXPECT_TRUE(list.selectedItems().isEmpty());
  EXPECT_EQ(clicks.count(), 1);
}

}  // namespace
}  // namespace ravlen
