// Start-up (the window's Load), the first showing (Activate) and shut-down (Unload).
#include <QCloseEvent>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>

#include "databank/data.h"
#include "messaging/file.h"
#include "registry/status.h"
#include "window/file_list_control.h"
#include "window/text.h"
#include "window/window.h"

namespace ravlen {

// Each step needs the one before: InitPaths sets TempFolder before File takes it, LocateStatus
// precedes the locator queries, and ConfigPath is known before the search mode and names are read
// from it. Without a recorded configuration, one is made in AppFolder, given the sample map, and
// recorded in the locator for the next start.
void Window::FormLoad() {
  Data::InitPaths();
  File::QueueTempFolder = Data::TempFolder;
  STATUS::LocateStatus();
  c_.UserList->SetFolder(Data::Query(STATUS::kLocator, STATUS::kClusterNodesKey));
  Declarations::ConfigPath = Data::Query(STATUS::kLocator, STATUS::kConfigurationKey);
  if (Declarations::ConfigPath.empty()) {
    Declarations::ConfigPath = Data::AppFolder + "\\Ravlencfg";
    Data::EnsureDatabank(Declarations::ConfigPath);
    Data::Set(Declarations::ConfigPath, "BMPFile", Data::AppFolder + "\\Sample.BMP");
    Data::Set(STATUS::kLocator, STATUS::kConfigurationKey, Declarations::ConfigPath);
  }
  // Runs BMPfileChange, which stores the same name back.
  c_.BMPfile->setText(FromText(Data::Query(Declarations::ConfigPath, "BMPFile")));
  ReadSearchMode();
  ReadShowNames();
  STATUS::Login(kProgramName);
  STATUS::SetProperty(kProgramName, "ID", kCaption);
  SetCaption(kCaption);
}

void Window::FormActivate() { DrawPath(); }

// The timer stops before the search ends, so no later tick runs SearchStep on the ended search.
void Window::FormUnload() {
  KeepAdoptedOrder();
  STATUS::Logout(kProgramName);
  c_.Timer->stop();
  EndSearch(search_);
}

void Window::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Activate is raised once, when the window is first shown.
  if (activated_ || event->spontaneous()) return;
  activated_ = true;
  FormActivate();
}

void Window::closeEvent(QCloseEvent* event) {
  // unloaded_ keeps FormUnload to one run across repeated closes.
  if (!unloaded_) {
    unloaded_ = true;
    FormUnload();
  }
  event->accept();
}

}  // namespace ravlen
