// Large maps load beside the window's thread on one reused worker: repeated loads leave
// the thread count and the address space flat, and a command that arrives while a map
// of 60 MB loads is answered on the next tick.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "databank/data.h"
#include "messaging/file.h"
#include "window/picture.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

constexpr const char* kInterface = "C:\\Ravlen\\Ravlen.interface.POF";

int ThreadCount() {
  int threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* task = readdir(tasks)) threads += task->d_name[0] != '.';
    closedir(tasks);
  }
  return threads;
}

long AddressSpaceKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class MapLoadingTest : public WindowTest {
 protected:
  void LoadMap(const std::string& name) {
    window().controls().BMPfile->setText(QString::fromStdString(name));
    QTest::mouseClick(window().controls().LoadBMP, Qt::LeftButton);
  }
  void LoadAndWait(const std::string& name) {
    LoadMap(name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().DecodingMap(); }, 60000));
  }
};

TEST_F(MapLoadingTest, RepeatedLargeLoadsKeepThreadsAndAddressSpaceFlat) {
  WriteImage("C:\\Maps\\Large.bmp", 1700, 1700, Qt::gray);  // 8.7 MB: loaded beside the window
  Window& w = Open();
  const int threads_before = ThreadCount();
  // The first loads start the worker (and whatever Qt keeps for image conversion).
  for (int i = 0; i < 5; ++i) LoadAndWait("C:\\Maps\\Large.bmp");
  ASSERT_EQ(w.controls().BMP->Image().size(), QSize(1700, 1700));
  const int threads_warm = ThreadCount();
  const long space_warm = AddressSpaceKb();
  int most_threads = threads_warm;
  long most_space = space_warm;
  for (int i = 0; i < 100; ++i) {
    LoadAndWait("C:\\Maps\\Large.bmp");
    most_threads = std::max(most_threads, ThreadCount());
    most_space = std::max(most_space, AddressSpaceKb());
  }
  EXPECT_EQ(w.controls().BMP->Image().size(), QSize(1700, 1700));
  std::printf("threads: %d before, %d after 5 loads, at most %d over 100 more; address space: "
              "%ld KB after 5 loads, at most %ld KB over 100 more (+%ld KB)\n",
              threads_before, threads_warm, most_threads, space_warm, most_space,
              most_space - space_warm);
  EXPECT_LE(most_threads, threads_warm);
  // A thread kept per load would add its 8 MB stack each time: 800 MB over 100 loads.
  EXPECT_LT(most_space - space_warm, 64 * 1024);
}

// A "?" queued while a map of 60 MB is opened, read and decoded is answered by the very
// next tick; the map appears once decoded.
TEST_F(MapLoadingTest, AQuestionDuringTheLoadOfA60MbMapIsAnsweredOnTheNextTick) {
  WriteImage("C:\\Maps\\Huge.bmp", 4450, 4450, Qt::gray);  // 59.4 MB
  Window& w = Open();
  RegisterPoInput();
  Data::Set("C:\\FileLoc", "Ravlen interface", kInterface);
  File::AppendEntry(kInterface, File::WrapSource("10.0.0.2", "?"));
  auto start = std::chrono::steady_clock::now();
  LoadMap("C:\\Maps\\Huge.bmp");
  const double load_ms = MillisecondsSince(start);
  const bool decoding = w.DecodingMap();
  EXPECT_TRUE(decoding) << "a map of this size is decoded beside the window's thread";
  start = std::chrono::steady_clock::now();
  w.Timer2Tick();
  const double tick_ms = MillisecondsSince(start);
  const std::vector<std::string> sent = PoEntries();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "SENDTO [10.0.0.2] User: ZOR Ravlen GUI program v210");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.DecodingMap(); }, 120000));
  EXPECT_EQ(w.controls().BMP->Image().size(), QSize(4450, 4450));
  std::printf("LOAD of a 59.4 MB map returned in %.1f ms (still decoding: %s); the next tick "
              "answered \"?\" in %.1f ms\n",
              load_ms, decoding ? "yes" : "no", tick_ms);
}

}  // namespace
}  // namespace ravlen
