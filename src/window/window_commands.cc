// The remote point commands: each Timer2 tick applies at most one message from the
// interface queue ("?", ADD, REMOVE, SELECT, LOAD) with the search switched off.
#include <QCoreApplication>
#include <QLineEdit>

#include "messaging/io.h"
#include "window/point_list_control.h"
#include "window/remote_commands.h"
#include "window/text.h"
#include "window/window.h"

namespace ravlen {

// Step 3 and a SELECT's centring let pending events run, the other timer's ticks
// included; a Timer2 tick that starts then leaves its message in the queue (see
// Timer2Tick), so that commands are applied one after another, in their order.
void Window::ApplyRemoteCommand(const std::string& message) {
  if (message.empty()) return;
  const bool was_applying = applying_command_;
  applying_command_ = true;
  const bool search_was_on = OptSeqChecked();
  SetOptSeq(false);
  QCoreApplication::processEvents();
  ApplyCommand(SplitCommand(message));
  SetOptSeq(search_was_on);
  applying_command_ = was_applying;
}

void Window::ApplyCommand(const RemoteCommand& command) {
  PointListControl& points = *c_.PointList;
  const std::uint64_t revision = points.Revision();
  ApplyPointCommand(command);
  if (points.Revision() != revision) NoteListEdit(search_);
}

void Window::ApplyPointCommand(const RemoteCommand& command) {
  PointListControl& points = *c_.PointList;
  if (command.word == "?") {
    IO::Send("", IO::LastSource, HelpText());
  } else if (command.word == "ADD") {
    if (command.argument.size() > kMaxLabelChars) {
      IO::NoteRefused("Refused ADD of a label of " + std::to_string(command.argument.size()) +
                      " characters (more than " + std::to_string(kMaxLabelChars) + ")");
    } else {
      points.Append(command.argument);
    }
  } else if (command.word == "REMOVE") {
    const int found = FindByName(points, command.argument);
    if (found >= 0) points.Remove(found);
  } else if (command.word == "SELECT") {
    // Selecting the entry that is already selected runs no Click: two nodes that
    // name each other as remote user thus stop echoing a selection.
    const int found = FindByName(points, command.argument);
    if (found >= 0) points.Select(found);
  } else if (command.word == "LOAD") {
    // A map already loaded is loaded again without being announced, so that the
    // announcement the other node sends back for our own load comes to rest.
    const bool echo = loaded_map_ && SameMapName(*loaded_map_, command.argument);
    c_.BMPfile->setText(FromText(command.argument));
    LoadMap(/*announce=*/!echo);
  }
}

}  // namespace ravlen
