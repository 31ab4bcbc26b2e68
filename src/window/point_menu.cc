// A right click on an entry of the point list: "Rename point..." (the label keeps its
// coordinates and takes a new name), "Centre on point" and "Delete point"; and, also
// below the entries, "Import points..." (window_import.cc). A rename
// reaches the remote user as the removal of the old label and the addition of the new
// one, commands that every node already follows; like a mouse edit, each change ends
// with the write of the point list.
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "messaging/announcements.h"
#include "window/dialog_text.h"
#include "window/point_list_control.h"
#include "window/point_rename.h"
#include "window/text.h"
#include "window/window.h"

namespace ravlen {
namespace {

enum class PointChoice { kRename = 1, kCentre, kDelete, kImport };

// The dialog that asks for a name: OK only while the name is one a label can hold, the
// reason shown otherwise. The dialog always takes the size of its whole text: its
// labels ask for it (WholeTextLabel) and its layout fixes the dialog at its size hint,
// so that it grows and shrinks with the reason.
class RenameDialog : public QDialog {
 public:
  RenameDialog(const QString& label, PointXY at, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Rename point"));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The label may come from another node: plain text, of words of any length.
    auto* question = new WholeTextLabel(this);
    question->setObjectName(QStringLiteral("question"));
    question->setText(BreakForDialog(QStringLiteral("New name for %1:").arg(label),
                                     question->fontMetrics()));
    layout->addWidget(question);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setMaxLength(LongestName(at));
    layout->addWidget(name_);
    reason_ = new WholeTextLabel(this);
    reason_->setObjectName(QStringLiteral("reason"));
    layout->addWidget(reason_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(name_, &QLineEdit::textChanged, this, [this, at](const QString& text) {
      const QString refusal = RenameRefusal(text, at);
      reason_->setText(text.isEmpty() ? QString() : refusal);
      buttons_->button(QDialogButtonBox::Ok)->setEnabled(refusal.isEmpty());
    });
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
  }
  QString Name() const { return name_->text(); }

 private:
  QLineEdit* name_;
  WholeTextLabel* reason_;
  QDialogButtonBox* buttons_;
};

// Where the entry that stood at `row` with `label` stands now: `row` while it holds the
// label, else the first entry that does; -1 when none does.
int FindAgain(const TextList& points, int row, const std::string& label) {
  if (row >= 0 && row < points.Count() && points.At(row) == label) return row;
  for (int i = 0; i < points.Count(); ++i) {
    if (points.At(i) == label) return i;
  }
  return -1;
}

}  // namespace

void Window::CreatePointListMenu() {
  c_.PointList->setContextMenuPolicy(Qt::CustomContextMenu);
  c_.PointListMenu = new QMenu(c_.PointList);
  const struct {
    const char* text;
    PointChoice choice;
  } entries[] = {{"Rename point...", PointChoice::kRename},
                 {"Centre on point", PointChoice::kCentre},
                 {"Delete point", PointChoice::kDelete}};
  for (const auto& entry : entries) {
    c_.PointListMenu->addAction(QString::fromLatin1(entry.text))
        ->setData(static_cast<int>(entry.choice));
  }
  c_.PointListMenu->addSeparator();
  c_.PointListMenu->addAction(QStringLiteral("Import points..."))
      ->setData(static_cast<int>(PointChoice::kImport));
  connect(c_.PointList, &QWidget::customContextMenuRequested, this,
          &Window::PointListContextMenu);
  connect(c_.PointListMenu, &QMenu::triggered, this, &Window::PointListMenuTriggered);
}

void Window::PointListContextMenu(const QPoint& at) {
  const QListWidgetItem* entry = c_.PointList->itemAt(at);
  UpdatePointListMenu(entry == nullptr ? -1 : c_.PointList->row(entry));
  c_.PointListMenu->popup(c_.PointList->viewport()->mapToGlobal(at));
}

void Window::UpdatePointListMenu(int row) {
  menu_row_ = row;
  menu_label_ = c_.PointList->At(row);
  const bool entry = row >= 0 && row < c_.PointList->Count();
  const bool readable = entry && Declarations::ParseLabel(menu_label_).has_value();
  for (QAction* action : c_.PointListMenu->actions()) {
    if (action->isSeparator()) continue;
    switch (static_cast<PointChoice>(action->data().toInt())) {
      case PointChoice::kImport:
        action->setEnabled(true);
        break;
      case PointChoice::kDelete:
        action->setEnabled(entry);
        break;
      default:
        // An unreadable label has no coordinates to keep or to centre on.
        action->setEnabled(readable);
    }
  }
}

// The list may have changed while the menu was open (commands from other nodes): the
// choice applies to the entry the menu was opened for, wherever it stands now.
void Window::PointListMenuTriggered(QAction* choice) {
  if (static_cast<PointChoice>(choice->data().toInt()) == PointChoice::kImport) {
    ImportPointsWithDialog();
    return;
  }
  if (menu_row_ < 0) return;
  const int row = FindAgain(*c_.PointList, menu_row_, menu_label_);
  if (row < 0) return;
  switch (static_cast<PointChoice>(choice->data().toInt())) {
    case PointChoice::kRename:
      RenameWithDialog(row, menu_label_);
      break;
    case PointChoice::kCentre:
      if (const auto P = Declarations::ParseLabel(menu_label_)) CentreOnPoint(*P);
      break;
    case PointChoice::kDelete:
      RemoveEntry(row);
      SaveEditedPointList();
      break;
    case PointChoice::kImport:
      break;
  }
}

void Window::RenameWithDialog(int row, const std::string& label) {
  const auto P = Declarations::ParseLabel(label);
  if (!P) return;
  RenameDialog dialog(FromText(label), *P, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Events ran while the dialog was open: find the entry again.
  row = FindAgain(*c_.PointList, row, label);
  if (row >= 0) RenamePoint(row, ToText(dialog.Name()));
}

bool Window::RenamePoint(int row, const std::string& name) {
  if (row < 0 || row >= c_.PointList->Count()) return false;
  const std::string old_label = c_.PointList->At(row);
  const auto P = Declarations::ParseLabel(old_label);
  if (!P || !RenameRefusal(FromText(name), *P).isEmpty()) return false;
  const std::string label = Declarations::MakeLabel(P->X, P->Y, name);
  Announce(IO::kAnnounceRemove, Declarations::LabelName(old_label));
  c_.PointList->Replace(row, label);
  NoteListEdit(search_);
  Announce(IO::kAnnounceAdd, label);
  SaveEditedPointList();
  return true;
}

}  // namespace ravlen
