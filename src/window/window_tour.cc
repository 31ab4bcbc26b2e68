// Taking the tour along: a right click on Path ("Draw path") offers the tour as a
// picture, as a list, and on paper, and shows its length. The file dialogs start in
// the folder of the last file saved, kept in the configuration databank under
// "TourFolder".
// What is written is made by tour_export.h; this file only asks where.
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include "databank/data.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/tour_export.h"
#include "window/tour_files.h"
#include "window/tour_print.h"
#include "window/window.h"

namespace ravlen {
namespace {

enum class TourChoice { kImage = 1, kList, kPrint };

QString TourLengthText(const std::vector<TourRow>& rows) {
  if (rows.empty()) return QStringLiteral("No tour: fewer than two points");
  return QStringLiteral("Tour length: %1 pixels").arg(TourLength(rows), 0, 'f', 1);
}

// The map's file name without its folder and extension, to name the saved files by.
QString MapBaseName(const QString& map) {
  const QString name = map.section(QLatin1Char('\\'), -1).section(QLatin1Char('/'), -1);
  const QString base = name.section(QLatin1Char('.'), 0, 0);
  return base.isEmpty() ? QStringLiteral("tour") : base;
}

}  // namespace

void Window::CreatePathMenu() {
  c_.Path->setContextMenuPolicy(Qt::CustomContextMenu);
  c_.PathMenu = new QMenu(c_.Path);
  c_.PathMenu->addAction(QString())->setEnabled(false);  // the tour's length
  c_.PathMenu->addSeparator();
  const struct {
    const char* text;
    TourChoice choice;
  } entries[] = {{"Save tour as image...", TourChoice::kImage},
                 {"Save tour as list...", TourChoice::kList},
                 {"Print tour...", TourChoice::kPrint}};
  for (const auto& entry : entries) {
    c_.PathMenu->addAction(QString::fromLatin1(entry.text))
        ->setData(static_cast<int>(entry.choice));
  }
  c_.PathMenu->addSeparator();
  // No data: neither a choice of PathMenuTriggered nor an entry that needs a tour.
  c_.ShowNames = c_.PathMenu->addAction(QStringLiteral("Show names on the map"));
  c_.ShowNames->setCheckable(true);
  connect(c_.ShowNames, &QAction::triggered, this, &Window::SetShowNames);
}

void Window::UpdatePathMenu() {
  const std::vector<TourRow> rows = TourRows(*c_.PointList);
  const QList<QAction*> actions = c_.PathMenu->actions();
  actions.front()->setText(TourLengthText(rows));
  for (QAction* action : actions) {
    if (action->data().isValid()) action->setEnabled(!rows.empty());
  }
}

void Window::PathContextMenu(const QPoint& at) {
  UpdatePathMenu();
  c_.PathMenu->popup(c_.Path->mapToGlobal(at));
}

void Window::PathMenuTriggered(QAction* choice) {
  if (!choice->data().isValid()) return;
  switch (static_cast<TourChoice>(choice->data().toInt())) {
    case TourChoice::kImage:
      SaveTourWithDialog(/*as_image=*/true);
      break;
    case TourChoice::kList:
      SaveTourWithDialog(/*as_image=*/false);
      break;
    case TourChoice::kPrint:
      PrintTour();
      break;
  }
}

bool Window::SaveTourImage(const std::string& path) {
  const std::vector<TourRow> rows = TourRows(*c_.PointList);
  if (rows.empty()) return false;
  const std::string png = PngBytes(TourPicture(c_.BMP->Image(), rows));
  return !png.empty() && WriteWholeFile(path, png);
}

bool Window::SaveTourList(const std::string& path) {
  const std::vector<TourRow> rows = TourRows(*c_.PointList);
  return !rows.empty() && WriteWholeFile(path, TourCsv(rows));
}

void Window::SaveTourWithDialog(bool as_image) {
  const std::string folder = Data::Query(Declarations::ConfigPath, kTourFolderKey);
  const QString start_folder = folder.empty() ? QDir::homePath() : HostPathOf(folder);
  const QString suggested = start_folder + QLatin1Char('/') + MapBaseName(c_.BMPfile->text()) +
                            (as_image ? QStringLiteral("-tour.png") : QStringLiteral("-tour.csv"));
  const QString host = QFileDialog::getSaveFileName(
      this, as_image ? QStringLiteral("Save tour as image") : QStringLiteral("Save tour as list"),
      suggested,
      as_image ? QStringLiteral("PNG images (*.png)") : QStringLiteral("CSV lists (*.csv)"));
  if (host.isEmpty()) return;
  const std::string path = WindowsPathOfHost(host);
  // The list may have changed while the dialog was open: what is saved is the tour now.
  if (TourRows(*c_.PointList).empty()) {
    QMessageBox::warning(this, QStringLiteral("Save tour"),
                         QStringLiteral("There is no tour to save: the list holds fewer "
                                        "than two points."));
    return;
  }
  if (as_image ? SaveTourImage(path) : SaveTourList(path)) {
    Data::Set(Declarations::ConfigPath, kTourFolderKey, FolderOf(path));
  } else {
    QMessageBox::warning(
        this, QStringLiteral("Save tour"),
        QStringLiteral("The tour could not be written to\n%1\n\nAny earlier file of that "
                       "name is unchanged.")
            .arg(host));
  }
}

void Window::PrintTour() {
  QPrinter printer;
  printer.setDocName(QStringLiteral("Ravlen tour"));
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle(QStringLiteral("Print tour"));
  if (dialog.exec() != QDialog::Accepted) return;
  const std::vector<TourRow> rows = TourRows(*c_.PointList);
  if (rows.empty() || !PaintTourPages(&printer, TourPicture(c_.BMP->Image(), rows), rows)) {
    QMessageBox::warning(this, QStringLiteral("Print tour"),
                         QStringLiteral("The tour could not be printed."));
  }
}

}  // namespace ravlen
