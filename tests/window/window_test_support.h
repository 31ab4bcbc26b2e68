// Shared set-up of the window tests: one offscreen QApplication for the process, and
// a node of its own for each test (a fresh drive folder, the executable in C:\Ravlen,
// work folder C:\Temp, a scripted random generator).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "window/picture.h"
#include "window/window.h"

namespace ravlen::test {

// The application every widget needs; created on first use.
QApplication& App();

// The environment of one test node.
class NodeEnv : public platform::FaultEnv {
 public:
  NodeEnv() : FaultEnv(&platform::DefaultEnv()) {}
  std::string ExecutableFolder() override { return "C:\\Ravlen"; }
  std::string GetVariable(const std::string& name) override;
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  // Creates the window (running its start-up); Timer2 is stopped unless asked for,
  // so that a test that processes events sees no housekeeping ticks.
  Window& Open(bool keep_timer2 = false);
  // Opens the window, shows it and waits until it is exposed.
  Window& OpenShown();
  Window& window() { return *window_; }

  // Host-side file helpers for Windows paths on this node's drives.
  std::string Host(const std::string& windows_path) const { return drives_.Host(windows_path); }
  void WriteFile(const std::string& windows_path, const std::string& contents) const;
  std::string ReadFile(const std::string& windows_path) const;
  bool Exists(const std::string& windows_path) const;
  // Creates a folder (with its parents); the program creates none but drive roots.
  void MakeFolder(const std::string& windows_path) const;
  // Writes an image file of the given size filled with one colour.
  void WriteImage(const std::string& windows_path, int width, int height, QColor color,
                  const char* format = "BMP") const;
  // Registers a PO input queue (C:\ZORC\PO.in) in the locator, as the shell does.
  void RegisterPoInput() const;
  // The bodies of the entries queued on the PO input queue so far.
  std::vector<std::string> PoEntries() const;

  // The point list, as texts.
  std::vector<std::string> Points() const;
  void SetPoints(const std::vector<std::string>& labels);
  void SetCandidates(const std::vector<std::string>& entries);

  platform::TempDrives drives_;
  NodeEnv env_;

 private:
  platform::ScopedEnv scoped_env_{&env_};
  std::unique_ptr<Window> window_;
};

// Figures print readably in failure messages.
}  // namespace ravlen::test
namespace ravlen {
void PrintTo(const Figure& figure, std::ostream* out);
}  // namespace ravlen
namespace ravlen::test {

// Pixels of an image that differ from `background`.
int CountOtherPixels(const QImage& image, QRgb background);

}  // namespace ravlen::test
