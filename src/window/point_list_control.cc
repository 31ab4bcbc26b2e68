/*
 * Adapts a QListWidget to the TextList interface that the route core reads and edits. Every model
 * signal bumps a revision counter and marks a cached vector of converted texts stale, and At
 * rebuilds that cache in one pass when it is next read. Selection changes pass through
 * SelectionChanged, which emits Click only when the selected row differs from the last one
 * recorded. Edits run through Quietly record the new selection without emitting. Right-button
 * presses, releases and double clicks never reach the base class, and viewportEvent supplies
 * tooltips built by ToolTipText.
 */
#include "window/point_list_control.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>

#include "window/list_selection.h"
#include "window/text.h"

namespace ravlen {

QString ToolTipText(const QString& text) {
  // A tooltip reads text that looks like markup as rich text; a label from another node
  // is shown as it stands, never read as markup (which could load a file it names).
  // Long texts are wrapped, which only rich text does.
  constexpr qsizetype kPlainTipChars = 80;
  // An 80-character plain label comes back unchanged. At 81 characters, or for any text
  // mightBeRichText flags, it is escaped, so every < and & shows literally.
  if (!Qt::mightBeRichText(text) && text.size() <= kPlainTipChars) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

PointListControl::PointListControl(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  setUniformItemSizes(true);
  // Each connection is kept so that the destructor can cut it.
  connections_.push_back(connect(this, &QListWidget::itemSelectionChanged, this,
                                 &PointListControl::SelectionChanged));
  connections_.push_back(
      connect(this, &QListWidget::itemDoubleClicked, this, &PointListControl::DblClick));
  // Any model change invalidates the cache, whatever makes it. This includes Replace, which does
  // not go through Quietly.
  const auto changed = [this] {
    ++revision_;
    texts_valid_ = false;
  };
  QAbstractItemModel* entries = model();
  connections_.push_back(connect(entries, &QAbstractItemModel::rowsInserted, this, changed));
  connections_.push_back(connect(entries, &QAbstractItemModel::rowsRemoved, this, changed));
  connections_.push_back(connect(entries, &QAbstractItemModel::rowsMoved, this, changed));
  connections_.push_back(connect(entries, &QAbstractItemModel::dataChanged, this, changed));
  connections_.push_back(connect(entries, &QAbstractItemModel::modelReset, this, changed));
  connections_.push_back(connect(entries, &QAbstractItemModel::layoutChanged, this, changed));
}

PointListControl::~PointListControl() {
  for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
}

QItemSelectionModel::SelectionFlags PointListControl::selectionCommand(
    const QModelIndex& index, const QEvent* event) const {
  return KeepOneSelected(QListWidget::selectionCommand(index, event));
}

// The right button reaches no item behaviour: the context menu comes of its own event.
void PointListControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListWidget::mousePressEvent(event);
}

void PointListControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListWidget::mouseReleaseEvent(event);
}

void PointListControl::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListWidget::mouseDoubleClickEvent(event);
}

bool PointListControl::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QListWidget::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QListWidgetItem* entry = itemAt(help->pos());
  // With no entry under the cursor, any tooltip showing is hidden. Returning true keeps the base
  // class from showing one of its own.
  if (entry == nullptr) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  // Passing the entry's rectangle lets Qt hide the tooltip once the cursor leaves that entry.
  QToolTip::showText(help->globalPos(), ToolTipText(entry->text()), viewport(),
                     visualItemRect(entry));
  return true;
}

int PointListControl::Count() const { return count(); }

std::string PointListControl::At(int position) const {
  // An out-of-range position yields an empty string without building the cache.
  if (position < 0 || position >= count()) return std::string();
  // After any change, the first read converts every row. For example, after one row's dataChanged,
  // a loop over 100 entries converts 100 texts once, not once per call.
  if (!texts_valid_) {
    texts_.resize(count());
    for (int i = 0; i < count(); ++i) texts_[i] = ToText(item(i)->text());
    texts_valid_ = true;
  }
  return texts_[position];
}

void PointListControl::Replace(int position, const std::string& text) {
  // A position with no item does nothing. Changing the text moves no selection, so no quiet
  // wrapper is needed.
  if (QListWidgetItem* entry = item(position)) entry->setText(FromText(text));
}

void PointListControl::Append(const std::string& text) {
  Quietly([&] { addItem(FromText(text)); });
}

void PointListControl::Remove(int position) {
  if (position < 0 || position >= count()) return;
  Quietly([&] {
    // The selected row is read before takeItem, because afterwards that row number names a
    // different entry.
    const bool was_selected = Selected() == position;
    delete takeItem(position);
    if (was_selected) {
      clearSelection();
      setCurrentRow(-1);
    }
  });
}

void PointListControl::Clear() {
  Quietly([&] { clear(); });
}

void PointListControl::Exchange(std::vector<std::string>* texts) {
  QStringList entries;
  entries.reserve(static_cast<qsizetype>(texts->size()));
  for (const std::string& text : *texts) entries.append(FromText(text));
  // The model signals inside mark the cache stale. Only after that do the given strings become the
  // cache, and the caller receives whatever the old cache held.
  Quietly([&] {
    clear();
    addItems(entries);
  });
  texts_.swap(*texts);
  texts_valid_ = true;
}

int PointListControl::Selected() const {
  const QList<QListWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? -1 : row(selected.front());
}

void PointListControl::Select(int position) {
  // -1 clears the selection; any other out-of-range value is ignored. This is not quiet, so Click
  // fires when the row changes.
  if (position < -1 || position >= count()) return;
  if (position == -1) {
    clearSelection();
    setCurrentRow(-1);
  } else {
    setCurrentRow(position, QItemSelectionModel::ClearAndSelect);
  }
}

void PointListControl::SelectionChanged() {
  const int selected = Selected();
  if (quiet_) {
    reported_selection_ = selected;
    return;
  }
  // Reporting only changes means selecting row 2 twice emits one Click.
  if (selected == reported_selection_) return;
  reported_selection_ = selected;
  emit Click();
}

template <typename Change>
void PointListControl::Quietly(Change change) {
  // The earlier quiet_ is restored, so a nested Quietly does not end the outer one early.
  const bool was_quiet = quiet_;
  quiet_ = true;
  change();
  quiet_ = was_quiet;
  // The selection is recorded after the change, so the next user click is compared against the
  // edited list's selection.
  reported_selection_ = Selected();
}

}  // namespace ravlen
