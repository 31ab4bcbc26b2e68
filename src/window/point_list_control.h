// A list box with single selection in insertion order, seen by the route core as a
// TextList. Its Click runs whenever the selected entry changes, by the user (mouse or
// keys) or by Select(); emptying the list or removing entries runs nothing. The right
// button selects nothing: it only asks for the context menu. Hovering over an entry
// shows its whole text as a tooltip.
#pragma once

#include <QListWidget>
#include <string>
#include <vector>

#include "route/text_list.h"

namespace ravlen {

// The tooltip that shows an entry's `text`: the text itself, or (when a tooltip would
// take it for markup, or it is long enough to need wrapping) the same text as escaped
// rich text, which shows exactly that text.
QString ToolTipText(const QString& text);

class PointListControl : public QListWidget, public TextList {
  Q_OBJECT

 public:
  explicit PointListControl(QWidget* parent);
  // Cuts the model's and the selection's connections to this object before its members
  // end: the list's base classes still reset the model while they are destroyed.
  ~PointListControl() override;

  int Count() const override;
  std::string At(int position) const override;
  void Replace(int position, const std::string& text) override;
  void Append(const std::string& text) override;
  // Removing the selected entry leaves no entry selected.
  void Remove(int position) override;
  void Clear() override;
  // Empties the list and adds the texts as one insertion of rows, not one per entry.
  void Exchange(std::vector<std::string>* texts) override;
  int Selected() const override;
  void Select(int position) override;
  // Counts every change of the model's rows or texts, whoever makes it.
  std::uint64_t Revision() const override { return revision_; }

 signals:
  void Click();
  // A double click on an entry, after the Click of its first press.
  void DblClick();

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void SelectionChanged();
  // Runs a change of the items without reporting the selection it moves.
  template <typename Change>
  void Quietly(Change change);

  int reported_selection_ = -1;
  bool quiet_ = false;
  std::uint64_t revision_ = 0;
  // The entries' texts as At gives them, read again after any change of the model
  // (Exchange hands them over itself): DrawPath and the search read every entry.
  mutable std::vector<std::string> texts_;
  mutable bool texts_valid_ = false;
  // The connections this object made; cut by the destructor.
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace ravlen
