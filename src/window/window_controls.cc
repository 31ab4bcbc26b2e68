// The window's controls: creation, tab order, the one place where Qt's signals are
// connected to the behaviours, and placing the controls from their twips.
#include <QButtonGroup>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "window/file_list_control.h"
#include "window/map_loader.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window/window.h"

namespace ravlen {
namespace {

// The button stays down after a click until it is clicked again or unchecked; the three mouse
// modes and OptSeq are made this way.
QPushButton* ToggleButton(const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setCheckable(true);
  return button;
}

// A round trip over a map: the drawing the installed program shows in the menu, in
// every size it is drawn in (the window's resources, from packaging/).
QIcon WindowIcon() {
  // Qt draws the icon from the file whose size is nearest to the size asked for, so adding one
  // file for each size keeps small and large icons sharp.
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/ravlen-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

// Each of the four twip values is converted on its own, so the width's rounding does not depend on
// the left edge's rounding.
void Place(QWidget* control, const TwipRect& r) {
  control->setGeometry(TwipsToPixels(r.Left), TwipsToPixels(r.Top), TwipsToPixels(r.Width),
                       TwipsToPixels(r.Height));
}

}  // namespace

// The order matters: the controls and their menus must exist before the tab order is set and
// before ConnectEvents reads c_.PathMenu and c_.OptSeqMenu. The connections are made before Timer2
// starts, so no tick is lost. PlaceControls places the controls from geometry_ as it stands now.
Window::Window(QWidget* parent) : QWidget(parent) {
  CreateControls();
  SetTabOrder();
  ConnectEvents();
  setWindowIcon(WindowIcon());
  resize(TwipsToPixels(kDesignClientWidth), TwipsToPixels(kDesignClientHeight));
  PlaceControls();
  c_.Timer2->start();
  FormLoad();
}

Window::~Window() {
  map_loader_.reset();  // joins its worker: no image is posted to the window after this
}

void Window::CreateControls() {
  // Every 250 ms, Timer2Tick takes at most one remote message. Only Timer2 is started in the
  // constructor; Timer, with its 10 ms interval, is left stopped here.
  c_.Timer2 = new QTimer(this);
  c_.Timer2->setInterval(250);
  c_.Timer = new QTimer(this);
  c_.Timer->setInterval(10);
  c_.UserList = new FileListControl(kUserPatterns, this);
  c_.PointList = new PointListControl(this);
  c_.Center = new QPushButton(QStringLiteral("c"), this);
  c_.Path = new QPushButton(QStringLiteral("Draw path"), this);
  c_.OptSeq = ToggleButton("Optimizing...", this);
  c_.DeletePoint = ToggleButton("Delete point", this);
  c_.SelectPoint = ToggleButton("Select point", this);
  c_.LoadBMP = new QPushButton(QStringLiteral("Load BitMaP"), this);
  c_.BMPfile = new QLineEdit(QStringLiteral("Sample.BMP"), this);
  c_.NewPoint = ToggleButton("New point", this);
  c_.VScroll = new ScrollBar(Qt::Vertical, this);
  c_.HScroll = new ScrollBar(Qt::Horizontal, this);
  c_.Locs = new Picture(/*bordered=*/true, this);
  c_.Locs->SetBackColor(Qt::black);
  c_.Locs->SetForeColor(QColor(255, 255, 0));
  // BMP is a child of Locs's surface, so Locs clips it. It sits at (0, 0), and because autosize is
  // on, its size follows the image. PlaceControls therefore never places it.
  c_.BMP = new Picture(/*bordered=*/false, c_.Locs->Surface());
  c_.BMP->SetBackColor(palette().color(QPalette::Base));
  c_.BMP->SetForeColor(palette().color(QPalette::Text));
  c_.BMP->SetInvert(true);
  c_.BMP->SetAutoSize(true);
  c_.BMP->move(0, 0);
  c_.Label2 = new QLabel(QStringLiteral("Remote user:"), this);
  c_.Label1 = new QLabel(QStringLiteral("Points:"), this);
  // In an exclusive group, checking one mode unchecks the other two. When none is checked,
  // LocsMouseUp falls through to selecting a point.
  c_.MouseMode = new QButtonGroup(this);
  c_.MouseMode->setExclusive(true);
  for (QPushButton* mode : {c_.NewPoint, c_.SelectPoint, c_.DeletePoint}) {
    c_.MouseMode->addButton(mode);
  }
  CreateSearchModeMenu();
  CreatePathMenu();
  CreateMapMenu();
  CreatePointListMenu();
}

void Window::SetTabOrder() {
  // Tab order 0 to 17; PointList2 (9) is no widget, the labels (15, 16) take no focus.
  QWidget* order[] = {c_.Locs,        c_.HScroll,  c_.VScroll,     c_.Center,
                      c_.NewPoint,    c_.Path,     c_.PointList,   c_.DeletePoint,
                      c_.SelectPoint, c_.BMPfile,  c_.LoadBMP,     c_.BMP,
                      c_.OptSeq,      c_.UserList};
  // setTabOrder links each entry to the one before it, so the 14 widgets make 13 links, in the
  // order of the array.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  c_.Locs->setFocus();
}

// This must run only once. Qt connections are not unique by default, so a second run would call
// each handler twice for each signal.
void Window::ConnectEvents() {
  connect(c_.Timer2, &QTimer::timeout, this, &Window::Timer2Tick);
  connect(c_.Timer, &QTimer::timeout, this, &Window::TimerTick);
  connect(c_.UserList, &FileListControl::Click, this, &Window::UserListClick);
  connect(c_.UserList, &FileListControl::MouseDown, this, &Window::UserListMouseDown);
  connect(c_.PointList, &PointListControl::Click, this, &Window::PointListClick);
  connect(c_.PointList, &PointListControl::DblClick, this, &Window::PointListDblClick);
  connect(c_.Center, &QPushButton::clicked, this, &Window::CenterClick);
  connect(c_.Path, &QPushButton::clicked, this, &Window::PathClick);
  // Qt emits this signal only when the button's context-menu policy is Qt::CustomContextMenu.
  connect(c_.Path, &QWidget::customContextMenuRequested, this, &Window::PathContextMenu);
  connect(c_.PathMenu, &QMenu::triggered, this, &Window::PathMenuTriggered);
  connect(c_.OptSeq, &QPushButton::clicked, this, &Window::OptSeqClick);
  connect(c_.OptSeq, &QWidget::customContextMenuRequested, this, &Window::OptSeqContextMenu);
  connect(c_.OptSeqMenu, &QMenu::triggered, this, &Window::OptSeqMenuTriggered);
  connect(c_.LoadBMP, &QPushButton::clicked, this, &Window::LoadBMPClick);
  // textChanged also fires on setText, so the map name that a remote LOAD writes into the box is
  // stored in the configuration as well.
  connect(c_.BMPfile, &QLineEdit::textChanged, this, &Window::BMPfileChange);
  connect(c_.VScroll, &ScrollBar::Change, this, &Window::VScrollChange);
  connect(c_.HScroll, &ScrollBar::Change, this, &Window::HScrollChange);
  connect(c_.Locs, &Picture::MouseMove, this, &Window::LocsMouseMove);
  connect(c_.Locs, &Picture::MouseUp, this, &Window::LocsMouseUp);
  connect(c_.Locs, &Picture::Click, this, &Window::LocsClick);
  connect(c_.BMP, &Picture::MouseMove, this, &Window::BMPMouseMove);
  connect(c_.BMP, &Picture::MouseUp, this, &Window::BMPMouseUp);
}

// geometry_ holds twips; FormResize refills it through Layout before calling this.
void Window::PlaceControls() {
  const ControlGeometry& g = geometry_;
  Place(c_.UserList, g.UserList);
  Place(c_.PointList, g.PointList);
  Place(c_.Center, g.Center);
  Place(c_.Path, g.Path);
  Place(c_.OptSeq, g.OptSeq);
  Place(c_.DeletePoint, g.DeletePoint);
  Place(c_.SelectPoint, g.SelectPoint);
  Place(c_.LoadBMP, g.LoadBMP);
  Place(c_.BMPfile, g.BMPfile);
  Place(c_.NewPoint, g.NewPoint);
  Place(c_.VScroll, g.VScroll);
  Place(c_.HScroll, g.HScroll);
  Place(c_.Locs, g.Locs);
  Place(c_.Label2, g.Label2);
  Place(c_.Label1, g.Label1);
}

}  // namespace ravlen
