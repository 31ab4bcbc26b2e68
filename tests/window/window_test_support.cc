/*
 * Gives each window test a node of its own. The fixture constructor makes sure the one
 * process-wide QApplication exists, clears the module paths that persist between tests, and
 * creates C:\Temp and C:\Ravlen. scoped_env_ installs env_ for the fixture's lifetime, so start-up
 * sees NodeEnv's answers and any faults a test arms. Open builds the window, whose constructor
 * runs start-up. The file helpers map Windows paths through drives_, and the point helpers read
 * and fill the window's lists directly.
 */
#include "window_test_support.h"

#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/io.h"
#include "registry/status.h"
#include "window/point_list_control.h"

namespace ravlen::test {

QApplication& App() {
  // argc and argv are static because QApplication keeps referring to them for as long as it
  // exists.
  static int argc = 1;
  static char name[] = "window_tests";
  static char* argv[] = {name, nullptr};
  // The offscreen platform is chosen before the application is built, unless the caller set one,
  // so no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::string NodeEnv::GetVariable(const std::string& name) {
  // With TEMP and TMP empty, start-up finds its work folder only through ZOR, giving C:\Temp.
  if (name == "ZOR") return "C:\\Temp";
  if (name == "TEMP" || name == "TMP") return "";
  return FaultEnv::GetVariable(name);
}

WindowTest::WindowTest() {
  App();
  // Program-wide module state starts as in a fresh process.
  Data::TempFolder.clear();
  Data::AppFolder.clear();
  File::QueueTempFolder.clear();
  STATUS::StatusPath.clear();
  Declarations::ConfigPath.clear();
  IO::LastSource.clear();
  std::filesystem::create_directories(Host("C:\\Temp"));
  std::filesystem::create_directories(Host("C:\\Ravlen"));
}

// Resetting in the body shuts the window down before any member is destroyed, while env_ is still
// installed and drives_ still exist.
WindowTest::~WindowTest() { window_.reset(); }

Window& WindowTest::Open(bool keep_timer2) {
  window_ = std::make_unique<Window>();
  // Stopping right after construction, before any event is processed, means no housekeeping tick
  // can run.
  if (!keep_timer2) window_->controls().Timer2->stop();
  return *window_;
}

Window& WindowTest::OpenShown() {
  Window& w = Open();
  w.show();
  // EXPECT and not ASSERT, since ASSERT cannot return from a function that returns a value; the
  // window is returned either way.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  return w;
}

void WindowTest::WriteFile(const std::string& windows_path, const std::string& contents) const {
  drives_.WriteFile(windows_path, contents);
}

std::string WindowTest::ReadFile(const std::string& windows_path) const {
  return drives_.ReadFile(windows_path);
}

bool WindowTest::Exists(const std::string& windows_path) const { return drives_.Exists(windows_path); }

void WindowTest::MakeFolder(const std::string& windows_path) const { drives_.MakeFolder(windows_path); }

void WindowTest::WriteImage(const std::string& windows_path, int width, int height, QColor color,
                            const char* format) const {
  const std::filesystem::path host = Host(windows_path);
  std::filesystem::create_directories(host.parent_path());
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  ASSERT_TRUE(image.save(QString::fromStdString(host.string()), format)) << windows_path;
}

void WindowTest::RegisterPoInput() const {
  MakeFolder("C:\\ZORC");
  Data::Set(STATUS::kLocator, STATUS::kPoInputKey, "C:\\ZORC\\PO.in");
}

std::vector<std::string> WindowTest::PoEntries() const {
  std::vector<std::string> bodies;
  std::istringstream text(ReadFile("C:\\ZORC\\PO.in"));
  std::string line;
  while (std::getline(text, line)) {
    // A trailing CR is dropped so CR LF line ends read like LF ones; rfind at position 0 is a
    // prefix test, skipping separator lines and SET SOURCE headers.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("---", 0) == 0 || line.rfind("SET SOURCE = ", 0) == 0) continue;
    bodies.push_back(line);
  }
  return bodies;
}

std::vector<std::string> WindowTest::Points() const {
  std::vector<std::string> labels;
  const PointListControl& list = *window_->controls().PointList;
  for (int i = 0; i < list.Count(); ++i) labels.push_back(list.At(i));
  return labels;
}

void WindowTest::SetPoints(const std::vector<std::string>& labels) {
  PointListControl& list = *window_->controls().PointList;
  list.Clear();
  for (const std::string& label : labels) list.Append(label);
}

void WindowTest::SetCandidates(const std::vector<std::string>& entries) {
  TextList& candidates = window_->PointList2();
  candidates.Clear();
  for (const std::string& entry : entries) candidates.Append(entry);
}

int CountOtherPixels(const QImage& image, QRgb background) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The mask drops the alpha byte so only colour counts: opaque black 0xFF000000 and
      // transparent black 0x00000000 match.
      if ((image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) ++count;
    }
  }
  return count;
}

}  // namespace ravlen::test

namespace ravlen {

// googletest finds this overload by argument-dependent lookup because it sits in Figure's
// namespace; a red line prints as Line(0,0 - 10,5 #ff0000).
void PrintTo(const Figure& figure, std::ostream* out) {
  if (figure.kind == Figure::Kind::kLine) {
    *out << "Line(" << figure.from.x() << "," << figure.from.y() << " - " << figure.to.x() << ","
         << figure.to.y();
  } else {
    *out << "Circle(" << figure.from.x() << "," << figure.from.y() << " r" << figure.radius;
  }
  *out << " " << figure.color.name().toStdString() << ")";
}

}  // namespace ravlen
