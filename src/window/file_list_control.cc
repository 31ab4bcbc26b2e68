/*
 * Shows one folder's matching file names in a QListWidget and reports the user's selection changes
 * as Click. SetFolder and Refresh get names through ListNames and rebuild the rows with Fill. Fill
 * and DeselectAll set quiet_, so their own selection changes emit no Click. selectionCommand
 * passes Qt's commands through KeepOneSelected, and mousePressEvent reports every button as
 * MouseDown but forwards only the left one.
 */
#include "window/file_list_control.h"

#include <QMouseEvent>

#include "platform/env.h"
#include "window/list_selection.h"
#include "window/text.h"

namespace ravlen {

FileListControl::FileListControl(const std::string& patterns, QWidget* parent)
    : QListWidget(parent), patterns_(patterns) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    if (!quiet_) emit Click();
  });
}

void FileListControl::SetFolder(const std::string& folder) {
  folder_ = folder;
  Fill(ListNames());
}

void FileListControl::Refresh() {
  if (folder_.empty()) return;
  std::vector<std::string> names = ListNames();
  // Rebuilding only on a difference leaves the rows and the selection untouched while the folder's
  // matching files stay the same.
  if (names != Entries()) Fill(names);
}

std::vector<std::string> FileListControl::ListNames() const {
  std::vector<std::string> names;
  // A failed listing yields no names at all, not whatever part of the list it may have filled.
  if (!folder_.empty() && !platform::Current().ListFolder(folder_, patterns_, &names)) {
    names.clear();
  }
  // Such a name (impossible on Windows) would put a line of its own into the shell's
  // queue as the destination of every announcement.
  std::erase_if(names, [](const std::string& name) {
    return name.find_first_of("\r\n") != std::string::npos;
  });
  return names;
}

void FileListControl::Fill(const std::vector<std::string>& names) {
  quiet_ = true;
  clear();
  for (const std::string& name : names) {
    addItem(FromText(name));
    // The selection is restored by name, so the chosen file is selected again after every rebuild
    // in which it appears.
    if (!file_name_.empty() && name == file_name_) setCurrentRow(count() - 1);
  }
  quiet_ = false;
}

std::vector<std::string> FileListControl::Entries() const {
  std::vector<std::string> entries;
  for (int i = 0; i < count(); ++i) entries.push_back(ToText(item(i)->text()));
  return entries;
}

void FileListControl::DeselectAll() {
  quiet_ = true;
  clearSelection();
  // clearSelection alone leaves a current row behind; setting row -1 removes that too.
  setCurrentRow(-1);
  quiet_ = false;
}

QItemSelectionModel::SelectionFlags FileListControl::selectionCommand(
    const QModelIndex& index, const QEvent* event) const {
  return KeepOneSelected(QListWidget::selectionCommand(index, event));
}

void FileListControl::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  emit MouseDown(event->button(), event->modifiers(), at.x(), at.y());
  if (event->button() == Qt::LeftButton) QListWidget::mousePressEvent(event);
}

}  // namespace ravlen
