// The map file name box and the loading of a map with its point list.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "databank/data.h"
#include "window/file_list_control.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

// Map-loading tests that drive the name box and the Load button as a user would.
class MapTest : public WindowTest {
 protected:
  // setText runs the box's change handling just as typing does.
  void SetName(const std::string& name) {
    window().controls().BMPfile->setText(QString::fromStdString(name));
  }
  void Load() { QTest::mouseClick(window().controls().LoadBMP, Qt::LeftButton); }
  // Chooses a remote user as a selection in UserList does.
  void ChooseRemoteUser(const std::string& name) {
    // Only registers the node; SelectRemoteUser makes it the remote user.
    WriteFile("C:\\Nodes\\" + name, "node");
    Data::Set("C:\\FileLoc", "ZORC Cluster Nodes", "C:\\Nodes");
  }
  void SelectRemoteUser(int row) { window().controls().UserList->item(row)->setSelected(true); }
};

TEST_F(MapTest, EveryEditOfTheNameIsStored) {
  Window& w = Open();
  QLineEdit* box = w.controls().BMPfile;
  box->clear();
  std::vector<std::string> stored;
  // Qt runs slots in connection order, so this slot, connected after the window's, reads the value
  // the window has just stored.
  QObject::connect(box, &QLineEdit::textChanged, [&] {
    stored.push_back(Data::Query(Declarations::ConfigPath, "BMPFile"));
  });
  QTest::keyClicks(box, "a.bmp");
  EXPECT_EQ(stored, (std::vector<std::string>{"a", "a.", "a.b", "a.bm", "a.bmp"}));
  box->setText("C:\\Maps\\x.png");  // a change by the program runs the same Change
  EXPECT_EQ(Data::Query(Declarations::ConfigPath, "BMPFile"), "C:\\Maps\\x.png");
  box->clear();
  // Clearing the box deletes the property instead of storing an empty value.
  EXPECT_EQ(ReadFile(Declarations::ConfigPath).find("BMPFile"), std::string::npos)
      << "an empty name removes the property";
}

TEST_F(MapTest, LoadsTheImageAndItsPointListWithoutDoublingIt) {
  WriteImage("C:\\Maps\\Town.bmp", 50, 40, Qt::white);
  WriteFile("C:\\Ravlen\\Town.bmp.pixlist", "X10Y20 A\r\nX30Y5 B\r\n");
  Window& w = Open();
  Window::Controls& c = w.controls();
  // Values that the load must leave alone: best length, counter, scroll position and candidates.
  w.Search().BestLength = 123;
  w.PointCounter() = 4;
  SetCandidates({"1", "0"});
  c.HScroll->SetValue(7);
  SetName("C:\\Maps\\Town.bmp");
  Load();
  EXPECT_EQ(c.BMP->Image().size(), QSize(50, 40));
  EXPECT_EQ(c.BMP->size(), QSize(50, 40));
  // With H at 7 the map is placed at x -7.
  EXPECT_EQ(c.BMP->pos(), QPoint(-7, 0)) << "the map stays where it is";
  Load();
  // The second load replaces the list instead of appending the stored points again.
  EXPECT_EQ(Points(), (std::vector<std::string>{"X10Y20 A", "X30Y5 B"}));
  EXPECT_EQ(w.Search().BestLength, 123);
  EXPECT_EQ(w.PointCounter(), 4);
  EXPECT_EQ(w.PointList2().Count(), 2);
  EXPECT_TRUE(c.Locs->Figures().empty()) << "loading draws nothing";
  EXPECT_FALSE(Exists("C:\\ZORC\\PO.in")) << "no remote user, no announcement";
}

TEST_F(MapTest, MapWithoutPointListEmptiesTheList) {
  WriteImage("C:\\Maps\\Blank.png", 20, 10, Qt::green, "PNG");
  Window& w = Open();
  SetPoints({"X1Y1 A"});
  SetName("C:\\Maps\\Blank.png");
  Load();
  EXPECT_EQ(w.controls().BMP->Image().size(), QSize(20, 10));
  // With no point-list file beside the map, the old points are removed.
  EXPECT_TRUE(Points().empty());
}

TEST_F(MapTest, ReadsTheCommonImageFormatsAndFindsNamesInAnyCase) {
  // A 1 x 1 GIF: Qt reads GIF but does not write it.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 35);
  WriteFile("C:\\Maps\\dot.gif", gif);
  WriteImage("C:\\Maps\\Photo.jpg", 16, 12, Qt::red, "JPG");
  WriteImage("C:\\Maps\\Plan.png", 14, 11, Qt::blue, "PNG");
  WriteImage("C:\\Maps\\Town.bmp", 13, 9, Qt::white, "BMP");
  struct Case {
    const char* name;
    QSize size;
  };
  // Names in another letter case and with forward slashes still reach the files written above.
  const Case cases[] = {{"C:\\Maps\\dot.gif", {1, 1}},
                        {"C:\\Maps\\Photo.jpg", {16, 12}},
                        {"C:\\Maps\\Plan.png", {14, 11}},
                        {"c:\\MAPS\\town.BMP", {13, 9}},
                        {"C:/Maps/Plan.png", {14, 11}}};
  Window& w = Open();
  for (const Case& c : cases) {
    SetName(c.name);
    Load();
    EXPECT_EQ(w.controls().BMP->Image().size(), c.size) << c.name;
  }
}

TEST_F(MapTest, UnreadableFileKeepsTheImageAndEmptyNameRemovesIt) {
  WriteImage("C:\\Maps\\Town.bmp", 30, 20, Qt::white);
  WriteFile("C:\\Maps\\Notes.bmp", "not an image");
  Window& w = Open();
  SetName("C:\\Maps\\Town.bmp");
  Load();
  // A file that is not an image, a missing file and a bare relative name each leave the loaded
  // image in place.
  for (const char* unreadable : {"C:\\Maps\\Notes.bmp", "C:\\Maps\\Missing.bmp", "Missing.bmp"}) {
    SetName(unreadable);
    Load();
    EXPECT_EQ(w.controls().BMP->Image().size(), QSize(30, 20)) << unreadable;
  }
  SetName("");
  Load();
  // An empty name unloads the image and shrinks the picture to nothing.
  EXPECT_TRUE(w.controls().BMP->Image().isNull());
  EXPECT_EQ(w.controls().BMP->size(), QSize(0, 0));
}

TEST_F(MapTest, OnlyRegularFilesAreRead) {
  // A pipe would block the window's one thread until somebody wrote to it.
  WriteImage("C:\\Maps\\Town.bmp", 30, 20, Qt::white);
  MakeFolder("C:\\Maps");
  // Host gives the real path behind a window-style name; the pipe is created there.
  ASSERT_EQ(mkfifo(Host("C:\\Maps\\Pipe.bmp").c_str(), 0600), 0);
  // A folder whose name ends in .bmp must not be read as an image either.
  MakeFolder("C:\\Maps\\Folder.bmp");
  Window& w = Open();
  SetName("C:\\Maps\\Town.bmp");
  Load();
  for (const char* name : {"C:\\Maps\\Pipe.bmp", "C:\\Maps\\Folder.bmp"}) {
    SetName(name);
    Load();
    EXPECT_EQ(w.controls().BMP->Image().size(), QSize(30, 20)) << name;
  }
}

// Swaps the file at `path` for a pipe as soon as the program looks at it, as a hostile
// program could between a check and the opening of the file.
class PipeSwapper : public platform::EnvWrapper {
 public:
  PipeSwapper(platform::Env* target, std::string path, std::string host)
      : EnvWrapper(target), path_(std::move(path)), host_(std::move(host)) {}
  // Lists the name first and swaps afterwards, so whatever check this lookup serves sees the
  // regular file.
  std::optional<std::string> ListedName(const std::string& p) override {
    std::optional<std::string> listed = EnvWrapper::ListedName(p);
    if (p == path_) Swap();
    return listed;
  }
  bool ReadSmallFile(const std::string& p, std::size_t m, std::string* b) override {
    // Swaps before reading, so the read would reach the pipe.
    if (p == path_) Swap();
    return EnvWrapper::ReadSmallFile(p, m, b);
  }

 private:
  void Swap() {
    // Only the first look swaps; a second one must not remove the pipe it made.
    if (swapped_) return;
    swapped_ = true;
    unlink(host_.c_str());
    mkfifo(host_.c_str(), 0600);
  }
  std::string path_, host_;
  bool swapped_ = false;
};

TEST_F(MapTest, APipeSwappedInForTheMapIsNeverRead) {
  WriteImage("C:\\Maps\\Town.bmp", 30, 20, Qt::white);
  WriteImage("C:\\Maps\\Other.bmp", 7, 7, Qt::black);
  WriteFile("C:\\Maps\\Swapped.bmp", "not an image");
  const std::string pipe_host = Host("C:\\Maps\\Swapped.bmp");
  // Whatever opens the pipe for reading gets a real image written into it.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // With SIGPIPE ignored, a write after the reader has gone fails instead of ending the child.
    signal(SIGPIPE, SIG_IGN);
    for (int i = 0; i < 500; ++i) {
      struct stat st;
      if (stat(pipe_host.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) break;
      usleep(10000);
    }
    const int out = open(pipe_host.c_str(), O_WRONLY);
    std::ifstream image(Host("C:\\Maps\\Other.bmp"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
    if (out >= 0 && write(out, bytes.data(), bytes.size()) < 0) _exit(1);
    _exit(0);
  }
  Window& w = Open();
  SetName("C:\\Maps\\Town.bmp");
  Load();
  {
    PipeSwapper swapper(&platform::Current(), "C:\\Maps\\Swapped.bmp", pipe_host);
    // Installs the swapper as the current environment only for this block.
    platform::ScopedEnv scoped(&swapper);
    SetName("C:\\Maps\\Swapped.bmp");
    Load();
  }
  EXPECT_EQ(w.controls().BMP->Image().size(), QSize(30, 20));
  // The child may block forever in its open while nothing reads the pipe, so it is killed and then
  // reaped.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
}

// A large map is decoded beside the window's thread: the load returns at once (the point
// list is there), the image follows; a later load wins over one still being decoded.
TEST_F(MapTest, ALargeMapAppearsWhenDecodedUnlessALaterLoadCameFirst) {
  WriteImage("C:\\Maps\\Town.bmp", 30, 20, Qt::white);
  WriteImage("C:\\Maps\\Large.bmp", 2000, 1500, Qt::gray);  // 9 MB
  Window& w = Open();
  SetName("C:\\Maps\\Large.bmp");
  Load();
  // Waits up to 60 s for decoding to finish.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.DecodingMap(); }, 60000));
  EXPECT_EQ(w.controls().BMP->Image().size(), QSize(2000, 1500));

  SetName("C:\\Maps\\Large.bmp");
  // The Town load starts while Large is still being decoded, and the later load must win.
  Load();
  SetName("C:\\Maps\\Town.bmp");
  Load();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.DecodingMap(); }, 60000));
  EXPECT_EQ(w.controls().BMP->Image().size(), QSize(30, 20));
}

TEST_F(MapTest, RemoteUserIsToldOfEveryLoadEvenOfAMissingFile) {
  RegisterPoInput();
  ChooseRemoteUser("Win_B");
  WriteImage("C:\\Maps\\Town.bmp", 30, 20, Qt::white);
  // A point-list file exists for a map image that does not.
  WriteFile("C:\\Ravlen\\Missing.bmp.pixlist", "X1Y2 Q\r\n");
  Window& w = Open();
  SelectRemoteUser(0);
  ASSERT_EQ(w.RemoteUser(), "Win_B");
  SetName("C:\\Maps\\Town.bmp");
  Load();
  SetPoints({"X5Y5 OLD"});
  SetName("C:\\Maps\\Missing.bmp");
  Load();
  // The missing image leaves Town's image in place, yet its point list still replaces OLD.
  EXPECT_EQ(w.controls().BMP->Image().size(), QSize(30, 20));
  EXPECT_EQ(Points(), (std::vector<std::string>{"X1Y2 Q"}));
  EXPECT_EQ(PoEntries(), (std::vector<std::string>{
                             "SENDTO [Win_B] Ravlen: Load, C:\\Maps\\Town.bmp",
                             "SENDTO [Win_B] Ravlen: Load, C:\\Maps\\Missing.bmp"}));
}

// A right press on the list clears both the selection and the remote user.
TEST_F(MapTest, RightButtonOnTheUserListClearsTheRemoteUser) {
  RegisterPoInput();
  ChooseRemoteUser("Win_B");
  Window& w = OpenShown();
  FileListControl* users = w.controls().UserList;
  const QPoint entry = users->visualItemRect(users->item(0)).center();
  QTest::mouseClick(users->viewport(), Qt::LeftButton, {}, entry);
  EXPECT_EQ(w.RemoteUser(), "Win_B");
  QTest::mousePress(users->viewport(), Qt::RightButton, {}, entry);
  EXPECT_EQ(w.RemoteUser(), "");
  EXPECT_TRUE(users->selectedItems().isEmpty());
  SetName("");
  // Every load is announced while a remote user is set, so the absent input file proves that none
  // is set.
  Load();
  EXPECT_FALSE(Exists("C:\\ZORC\\PO.in"));
}

}  // namespace
}  // namespace ravlen
