// Start-up on a fresh and on a configured node, the window as created, shut-down.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "databank/data.h"
#include "messaging/file.h"
#include "registry/status.h"
#include "window/file_list_control.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

// Gives a line box's text as std::string so it compares directly with the literals below.
std::string Text(const QLineEdit* box) { return box->text().toStdString(); }

using StartupTest = WindowTest;

TEST_F(StartupTest, FirstStartOnAFreshNodeRegistersEverything) {
  Window& w = Open(/*keep_timer2=*/true);
  // NodeEnv answers ZOR with C:\Temp, TEMP and TMP with empty text, and C:\Ravlen as the
  // executable folder; the work folder, queue folder and status path checked here all follow from
  // those answers.
  EXPECT_EQ(Data::TempFolder, "C:\\Temp");
  EXPECT_EQ(Data::AppFolder, "C:\\Ravlen");
  EXPECT_EQ(File::QueueTempFolder, "C:\\Temp");
  EXPECT_EQ(STATUS::StatusPath, "C:\\Temp\\STATUS");
  // C:\FileLoc is the locator databank; a fresh node gets its status path registered there under
  // STATUS.
  EXPECT_EQ(Data::Query("C:\\FileLoc", "STATUS"), "C:\\Temp\\STATUS");
  // The configuration databank, created with the default map name and registered.
  EXPECT_EQ(Declarations::ConfigPath, "C:\\Ravlen\\Ravlencfg");
  // The configuration did not exist before Open, so its presence shows start-up creates it and
  // does not only record the path.
  EXPECT_TRUE(Exists("C:\\Ravlen\\Ravlencfg"));
  EXPECT_EQ(Data::Query("C:\\Ravlen\\Ravlencfg", "BMPFile"), "C:\\Ravlen\\Sample.BMP");
  EXPECT_EQ(Data::Query("C:\\FileLoc", "Ravlen configuration"), "C:\\Ravlen\\Ravlencfg");
  EXPECT_EQ(Text(w.controls().BMPfile), "C:\\Ravlen\\Sample.BMP");
  // Logged in, identity recorded, caption set.
  EXPECT_TRUE(STATUS::IsRunning("Ravlen"));
  EXPECT_EQ(Data::Query("C:\\Temp\\STATUS", "Ravlen ID"), "ZOR Ravlen GUI program v210");
  EXPECT_FALSE(STATUS::LastLoginDate("Ravlen").empty());
  EXPECT_EQ(w.windowTitle().toStdString(), "ZOR Ravlen GUI program v210");
  // No cluster nodes key: no remote users to offer.
  EXPECT_EQ(w.controls().UserList->count(), 0);
  // Start-up loads no map.
  EXPECT_TRUE(w.controls().BMP->Image().isNull());
  EXPECT_EQ(w.controls().PointList->count(), 0);
}

TEST_F(StartupTest, TheWindowIsCreatedWithItsControlsAtRest) {
  Window& w = Open(/*keep_timer2=*/true);
  Window::Controls& c = w.controls();
  // Timer2, the 250 ms housekeeping tick, runs from creation; Timer, the 10 ms search step, waits
  // until the search is switched on.
  EXPECT_TRUE(c.Timer2->isActive());
  EXPECT_EQ(c.Timer2->interval(), 250);
  EXPECT_FALSE(c.Timer->isActive());
  EXPECT_EQ(c.Timer->interval(), 10);
  // The four mode buttons are checkable and all start released; the text is streamed so a failure
  // names the button.
  for (QPushButton* toggle : {c.OptSeq, c.NewPoint, c.SelectPoint, c.DeletePoint}) {
    EXPECT_TRUE(toggle->isCheckable()) << toggle->text().toStdString();
    EXPECT_FALSE(toggle->isChecked()) << toggle->text().toStdString();
  }
  EXPECT_EQ(c.OptSeq->text(), "Optimizing...");
  EXPECT_EQ(c.Center->text(), "c");
  EXPECT_EQ(c.Path->text(), "Draw path");
  EXPECT_EQ(c.LoadBMP->text(), "Load BitMaP");
  EXPECT_EQ(c.Label1->text(), "Points:");
  EXPECT_EQ(c.Label2->text(), "Remote user:");
  EXPECT_EQ(c.HScroll->value(), 0);
  EXPECT_EQ(c.VScroll->value(), 0);
  EXPECT_EQ(w.Search().BestLength, 0);
  EXPECT_EQ(w.Search().IdleTicks, 0);
  EXPECT_EQ(w.PointCounter(), 0);
  EXPECT_EQ(w.PointList2().Count(), 0);
  EXPECT_EQ(w.focusWidget(), c.Locs) << "tab order 0 has the focus";
  // 6180 / 412 and 4740 / 316 both come to 15 twips per pixel.
  EXPECT_EQ(w.size(), QSize(412, 316)) << "client area 6180 x 4740 twips";
  // One group: choosing one mode sets the others off.
  c.NewPoint->click();
  c.DeletePoint->click();
  EXPECT_FALSE(c.NewPoint->isChecked());
  EXPECT_TRUE(c.DeletePoint->isChecked());
}

TEST_F(StartupTest, TheWindowShowsTheIconTheMenuEntryShows) {
  Window& w = Open();
  // The sizes the installation puts in the icon theme, drawn from one picture.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(w.windowIcon().availableSizes().contains(QSize(size, size))) << size;
  }
  // The pixmap is converted to a QImage so single pixels can be read; pixel() gives ARGB, so the
  // corner is judged on its alpha alone.
  const QImage icon = w.windowIcon().pixmap(QSize(64, 64)).toImage();
  ASSERT_EQ(icon.size(), QSize(64, 64));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "rounded corners";
  EXPECT_EQ(icon.pixel(14, 16), qRgb(255, 255, 0)) << "a stop of the round trip";
}

TEST_F(StartupTest, ConfiguredNodeKeepsItsConfiguration) {
  // The locator already names a configuration, a shared status databank and a nodes folder, so
  // start-up must use these and not the defaults.
  MakeFolder("C:\\Cfg");
  MakeFolder("C:\\Shared");
  Data::Set("C:\\FileLoc", "Ravlen configuration", "C:\\Cfg\\Ravlen.cfg");
  Data::Set("C:\\Cfg\\Ravlen.cfg", "BMPFile", "D:\\Maps\\Town.bmp");
  Data::Set("C:\\FileLoc", "STATUS", "C:\\Shared\\STATUS");
  Data::Set("C:\\FileLoc", "ZORC Cluster Nodes", "C:\\Nodes");
  // Each file in the nodes folder is one candidate entry; notes.txt is among them but does not
  // reach the user list.
  for (const char* node : {"Win_B", "grp_all", "0.0.0.0", "notes.txt"}) {
    WriteFile(std::string("C:\\Nodes\\") + node, "node");
  }
  Window& w = Open();
  EXPECT_EQ(Declarations::ConfigPath, "C:\\Cfg\\Ravlen.cfg");
  EXPECT_FALSE(Exists("C:\\Ravlen\\Ravlencfg"));
  EXPECT_EQ(Text(w.controls().BMPfile), "D:\\Maps\\Town.bmp");
  EXPECT_EQ(Data::Query("C:\\Cfg\\Ravlen.cfg", "BMPFile"), "D:\\Maps\\Town.bmp");
  EXPECT_EQ(STATUS::StatusPath, "C:\\Shared\\STATUS");
  EXPECT_EQ(Data::Query("C:\\Shared\\STATUS", "Ravlen running"), "Yes");
  // Entries come out in byte order: '0' sorts before 'W', which sorts before 'g'.
  EXPECT_EQ(w.controls().UserList->Entries(),
            (std::vector<std::string>{"0.0.0.0", "Win_B", "grp_all"}));
  EXPECT_EQ(w.RemoteUser(), "");
}

TEST_F(StartupTest, MissingLocatorKeyReplacesTheMapNameOfAnExistingConfiguration) {
  // A default configuration exists but the locator has no key for it; start-up overwrites its
  // BMPFile with the sample map and leaves the other key alone.
  Data::Set("C:\\Ravlen\\Ravlencfg", "BMPFile", "C:\\Old.bmp");
  Data::Set("C:\\Ravlen\\Ravlencfg", "Other", "kept");
  Window& w = Open();
  EXPECT_EQ(Data::Query("C:\\Ravlen\\Ravlencfg", "BMPFile"), "C:\\Ravlen\\Sample.BMP");
  EXPECT_EQ(Data::Query("C:\\Ravlen\\Ravlencfg", "Other"), "kept");
  EXPECT_EQ(Text(w.controls().BMPfile), "C:\\Ravlen\\Sample.BMP");
}

TEST_F(StartupTest, ConfigurationWithoutMapNameLeavesTheBoxEmpty) {
  MakeFolder("C:\\Cfg");
  Data::Set("C:\\FileLoc", "Ravlen configuration", "C:\\Cfg\\Ravlen.cfg");
  Data::Set("C:\\Cfg\\Ravlen.cfg", "Other", "x");
  // The nodes key names a folder that does not exist; start-up still completes, with an empty user
  // list and the usual caption.
  Data::Set("C:\\FileLoc", "ZORC Cluster Nodes", "C:\\NoSuchFolder");
  Window& w = Open();
  EXPECT_EQ(Text(w.controls().BMPfile), "");
  EXPECT_EQ(Data::Query("C:\\Cfg\\Ravlen.cfg", "BMPFile"), "");
  EXPECT_EQ(w.controls().UserList->count(), 0);
  EXPECT_EQ(w.windowTitle().toStdString(), "ZOR Ravlen GUI program v210");
}

TEST_F(StartupTest, ClosingLogsOutAndStopsTheSearch) {
  Window& w = OpenShown();
  w.SetOptSeq(true);
  ASSERT_TRUE(w.controls().Timer->isActive());
  w.close();
  EXPECT_FALSE(w.controls().Timer->isActive());
  // Logout sets the running flag to No instead of removing it, and the login time stays.
  EXPECT_EQ(Data::Query("C:\\Temp\\STATUS", "Ravlen running"), "No");
  EXPECT_FALSE(STATUS::IsRunning("Ravlen"));
  EXPECT_FALSE(STATUS::LastLoginTime("Ravlen").empty()) << "logout keeps the login records";
}

TEST_F(StartupTest, ClosingGoesOnWhenLogoutCannotWrite) {
  Window& w = OpenShown();
  // From here every append-open, create and replace of a file fails, which blocks the logout's
  // write to the status databank.
  env_.FailAlways(platform::FileOp::kAppendOpen, true);
  env_.FailAlways(platform::FileOp::kCreate, true);
  env_.FailAlways(platform::FileOp::kReplace, true);
  // close() still returns true and hides the window, so a failed logout does not keep it open.
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());
  env_.ClearFaults();
  // With faults cleared the flag still reads Yes, showing the failed write left the databank as it
  // was.
  EXPECT_EQ(Data::Query("C:\\Temp\\STATUS", "Ravlen running"), "Yes");
}

}  // namespace
}  // namespace ravlen
