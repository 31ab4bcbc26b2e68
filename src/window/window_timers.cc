// The two timers, the search toggle, the pause on mouse movement over the map, and
// what the tour search asks of the window (SearchHost).
#include <QPushButton>
#include <QTimer>

#include "messaging/io.h"
#include "platform/env.h"
#include "window/file_list_control.h"
#include "window/point_list_control.h"
#include "window/text.h"
#include "window/window.h"

namespace ravlen {

void Window::Timer2Tick() {
  CountIdleTick(search_, *this);
  // Node files come and go as the relay sees peers online: the list follows within
  // a tick.
  c_.UserList->Refresh();
  // A tick that runs while a command is being applied leaves the queue alone.
  if (applying_command_) return;
  ApplyRemoteCommand(IO::Receive(kProgramName, 0));
}

void Window::TimerTick() {
  SearchStep(*c_.PointList, point_list2_, search_, *this);
  WatchRandomOrders();
}

void Window::OptSeqClick() { ravlen::OptSeqClick(*this); }

void Window::LocsMouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, int, int) {
  PauseSearch(search_, *this);
}

// The position is handed on as a viewport position; the pause does not use it.
void Window::BMPMouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, int, int) {
  PauseSearch(search_, *this);
}

void Window::SetCaption(const std::string& caption) { setWindowTitle(FromText(caption)); }

void Window::OrderAdopted() {
  adopted_unsaved_ = true;
  adopted_in_step_ = true;
}

void Window::EnableTimer(bool enabled) {
  if (enabled) {
    c_.Timer->start();
  } else {
    c_.Timer->stop();
  }
}

bool Window::OptSeqChecked() const { return c_.OptSeq->isChecked(); }

void Window::SetOptSeq(bool checked) {
  c_.OptSeq->setChecked(checked);
  OptSeqClick();
}

double Window::Random() { return platform::Current().Random(); }

}  // namespace ravlen
