// The remote-user list follows its folder: node files that a relay creates and removes
// while the program runs show on the next housekeeping tick.
#include <filesystem>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "databank/data.h"
#include "window/file_list_control.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;
using Names = std::vector<std::string>;

class UserListTest : public WindowTest {
 protected:
  UserListTest() {
    MakeFolder("C:\\Nodes");
    // Registers C:\Nodes under "ZORC Cluster Nodes" in C:\FileLoc before the window opens, so the
    // user list reads its node files from there.
    Data::Set("C:\\FileLoc", "ZORC Cluster Nodes", "C:\\Nodes");
  }
  void AddNode(const std::string& name) { WriteFile("C:\\Nodes\\" + name, "node"); }
  // Deletes the host file directly, outside the program, as a relay would.
  void RemoveNode(const std::string& name) { std::filesystem::remove(Host("C:\\Nodes\\" + name)); }
  FileListControl& Users() { return *window().controls().UserList; }
  void ClickEntry(int row, Qt::MouseButton button = Qt::LeftButton) {
    // Clicks the centre of the entry's rectangle in the viewport, which makes that entry the
    // remote user.
    QTest::mouseClick(Users().viewport(), button, {},
                      Users().visualItemRect(Users().item(row)).center());
  }
  std::vector<std::string> Selected() {
    std::vector<std::string> names;
    for (const QListWidgetItem* item : Users().selectedItems()) {
      names.push_back(item->text().toStdString());
    }
    return names;
  }
};

TEST_F(UserListTest, FilesThatComeAndGoShowOnTheNextTickInNameOrder) {
  AddNode("Win_C");
  Window& w = Open();
  EXPECT_EQ(Users().Entries(), Names{"Win_C"});
  AddNode("Win_A");
  AddNode("grp_all");
  AddNode("notes.txt");  // matches no pattern
  AddNode("0.0.0.0");
  // Files added after Open show up only when Timer2Tick runs.
  EXPECT_EQ(Users().Entries(), Names{"Win_C"}) << "read on the tick, not before";
  w.Timer2Tick();
  // notes.txt is left out; the order is byte order, where digits sort before upper case and upper
  // case before lower case.
  EXPECT_EQ(Users().Entries(), (Names{"0.0.0.0", "Win_A", "Win_C", "grp_all"}));
  RemoveNode("Win_C");
  w.Timer2Tick();
  EXPECT_EQ(Users().Entries(), (Names{"0.0.0.0", "Win_A", "grp_all"}));
}

TEST_F(UserListTest, TheChosenPeerStaysChosenWhileOthersComeAndGo) {
  RegisterPoInput();
  AddNode("Win_B");
  AddNode("Win_D");
  Window& w = OpenShown();
  ClickEntry(1);
  ASSERT_EQ(w.RemoteUser(), "Win_D");
  AddNode("Win_A");
  RemoveNode("Win_B");
  w.Timer2Tick();
  EXPECT_EQ(Users().Entries(), (Names{"Win_A", "Win_D"}));
  // The choice is kept by name across the tick, not by row.
  EXPECT_EQ(Selected(), Names{"Win_D"});
  EXPECT_EQ(w.RemoteUser(), "Win_D");
}

// A peer that goes offline keeps its place as remote user: the announcements wait for
// it at the broker, and its entry is chosen again when its file comes back.
TEST_F(UserListTest, APeerThatGoesOfflineStaysTheRemoteUserAndIsChosenAgainOnReturn) {
  RegisterPoInput();
  AddNode("Win_B");
  AddNode("Win_C");
  Window& w = OpenShown();
  ClickEntry(0);
  ASSERT_EQ(w.RemoteUser(), "Win_B");
  RemoveNode("Win_B");
  w.Timer2Tick();
  EXPECT_EQ(Users().Entries(), Names{"Win_C"});
  EXPECT_TRUE(Selected().empty());
  // With its file gone, no entry is selected, but RemoteUser is still Win_B, and the Load
  // announcement below is still addressed to it.
  EXPECT_EQ(w.RemoteUser(), "Win_B");
  w.controls().BMPfile->setText("");
  QTest::mouseClick(w.controls().LoadBMP, Qt::LeftButton);
  EXPECT_EQ(PoEntries(), Names{"SENDTO [Win_B] Ravlen: Load, "});

  AddNode("Win_B");
  w.Timer2Tick();
  // When the file comes back, the tick selects the entry for the kept remote user again.
  EXPECT_EQ(Selected(), Names{"Win_B"});
  EXPECT_EQ(w.RemoteUser(), "Win_B");
}

TEST_F(UserListTest, ARightClickStillClearsTheChoiceForGood) {
  AddNode("Win_B");
  Window& w = OpenShown();
  ClickEntry(0);
  ClickEntry(0, Qt::RightButton);
  RemoveNode("Win_B");
  w.Timer2Tick();
  AddNode("Win_B");
  w.Timer2Tick();
  // The right click cleared RemoteUser, so a returning file is not chosen again.
  EXPECT_EQ(w.RemoteUser(), "");
  EXPECT_TRUE(Selected().empty());
}

}  // namespace
}  // namespace ravlen
