// The program's one window: its controls, its run-time state, and its behaviours,
// each a member named by control and event. Qt's signals only forward to these
// members (ConnectEvents, in one place); one behaviour may run another.
//
// Creating the window builds the controls and runs the start-up (FormLoad); showing
// it lays it out (FormResize) and draws the tour (FormActivate); closing it runs the
// shut-down (FormUnload).
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "route/labels.h"
#include "route/text_list.h"
#include "route/tour_search.h"
#include "window/layout.h"
#include "window/point_import.h"

class QAction;
class QButtonGroup;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace ravlen {

class FadingNotice;
class FileListControl;
class MapLoader;
class Picture;
class PointListControl;
class ScrollBar;
struct RemoteCommand;

inline constexpr const char* kProgramName = "Ravlen";
inline constexpr const char* kUserPatterns = "Win_*;grp_*;0.0.0.0";
// Passes of the centring after which it gives up (a pass moves a tenth of the way, so
// even the longest way takes well under a hundred).
inline constexpr int kMaxCentringPasses = 500;
// The largest map image file that is loaded.
inline constexpr std::size_t kMaxMapFileBytes = 64u * 1024 * 1024;
// Map files up to this size are read and decoded at once; larger ones are opened, read
// and decoded beside the window's thread, which meanwhile goes on (answering its queue among other things),
// and the image appears when it is ready, unless a later load came first.
inline constexpr std::size_t kMaxMapBytesDecodedAtOnce = 8u * 1024 * 1024;
// The longest label that a remote ADD puts in the point list.
inline constexpr std::size_t kMaxLabelChars = 1000;
// How many maps "Recent maps" offers.
inline constexpr int kRecentMaps = 8;
// Search time of "Random orders" without a tour after which the notice points to
// "Local search"; a step counts at most kLongestCountedStepMs (a longer gap is time
// in which the search was off).
inline constexpr std::int64_t kRandomOrdersHintMs = 10000;
inline constexpr std::int64_t kLongestCountedStepMs = 100;
// The fewest points with which SearchStep searches at all.
inline constexpr int kMinRandomSearchPoints = 4;

class Window : public QWidget, public SearchHost {
  Q_OBJECT

 public:
  // The controls by their names. The window owns them.
  struct Controls {
    QTimer* Timer2 = nullptr;
    QTimer* Timer = nullptr;
    FileListControl* UserList = nullptr;
    PointListControl* PointList = nullptr;
    QPushButton* Center = nullptr;
    QPushButton* Path = nullptr;
    QPushButton* OptSeq = nullptr;
    QPushButton* DeletePoint = nullptr;
    QPushButton* SelectPoint = nullptr;
    QPushButton* LoadBMP = nullptr;
    QLineEdit* BMPfile = nullptr;
    QPushButton* NewPoint = nullptr;
    ScrollBar* VScroll = nullptr;
    ScrollBar* HScroll = nullptr;
    Picture* Locs = nullptr;
    Picture* BMP = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;
    // NewPoint, SelectPoint and DeletePoint: at most one chosen.
    QButtonGroup* MouseMode = nullptr;
    // The search modes, "Random orders" and "Local search", offered by a right click
    // on OptSeq; the current one checked.
    QMenu* OptSeqMenu = nullptr;
    // The tour taken along, offered by a right click on Path (window_tour.cc): its
    // length, then "Save tour as image...", "Save tour as list...", "Print tour...".
    QMenu* PathMenu = nullptr;
    // "Show names on the map", a checkable entry of PathMenu (window_names.cc).
    QAction* ShowNames = nullptr;
    // Opening a map, offered by a right click on LoadBMP (map_menu.cc): "Open map..."
    // and the submenu "Recent maps".
    QMenu* LoadBMPMenu = nullptr;
    QMenu* RecentMapsMenu = nullptr;
    // Tells over the map that a map could not be loaded, and fades.
    FadingNotice* MapNotice = nullptr;
    // A right click on PointList (point_menu.cc): for the entry under the mouse
    // "Rename point...", "Centre on point", "Delete point"; and "Import points..."
    // (window_import.cc), also where no entry is.
    QMenu* PointListMenu = nullptr;
  };

  explicit Window(QWidget* parent = nullptr);
  ~Window() override;

  Controls& controls() { return c_; }
  // The candidate order: a list that is never shown.
  TextList& PointList2() { return point_list2_; }
  SearchState& Search() { return search_; }
  std::int16_t& PointCounter() { return point_counter_; }
  // The file name chosen in UserList; empty when none.
  std::string RemoteUser() const;
  // Where the controls stand now, in twips.
  const ControlGeometry& Geometry() const { return geometry_; }
  // Whether a large map image is still being decoded.
  bool DecodingMap() const { return map_decodes_pending_ > 0; }
  // The outer size in twips that the last layout used.
  int LayoutWidth() const { return layout_w_; }
  int LayoutHeight() const { return layout_h_; }

  // --- Window events.
  void FormLoad();
  void FormResize();
  void FormActivate();
  // Virtual-key code and shift state (1 Shift, 2 Ctrl, 4 Alt).
  void FormKeyDown(int KeyCode, int Shift);
  void FormUnload();

  // --- Scrolling and the map.
  void HScrollChange();
  void VScrollChange();
  void CenterClick();
  void BMPfileChange();
  void LoadBMPClick();

  // --- Timers and the search toggle.
  void Timer2Tick();
  void TimerTick();
  void OptSeqClick();
  // A right click on OptSeq (`at` in its coordinates): the menu of the search modes.
  void OptSeqContextMenu(const QPoint& at);
  // An entry of that menu chosen: ChooseSearchMode.
  void OptSeqMenuTriggered(QAction* choice);
  // Switches the search mode and stores it in the configuration databank.
  void ChooseSearchMode(SearchMode mode);
  // After each search step: when "Random orders" has run kRandomOrdersHintMs of search
  // on a list of at least four points without adopting a tour since the list last
  // changed, the notice over the map says (once per map) that "Local search" finds one.
  void WatchRandomOrders();
  // A message taken from the interface queue, to be applied as a point command.
  void ApplyRemoteCommand(const std::string& message);

  // --- The pictures.
  void LocsMouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers shift, int x, int y);
  void BMPMouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers shift, int x, int y);
  void LocsMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void BMPMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void LocsClick();
  void PathClick();

  // --- Taking the tour along (window_tour.cc; the tour is tour_export.h's TourRows).
  // A right click on Path (`at` in its coordinates): the tour menu, brought up to date.
  void PathContextMenu(const QPoint& at);
  void PathMenuTriggered(QAction* choice);
  // Shows the tour's length and offers the entries only while there is a tour.
  void UpdatePathMenu();
  // The tour now as a picture (PNG) or a list (CSV) in the file at `path`, a Windows
  // path. False, with an earlier file at `path` left whole, when there is no tour or
  // the file cannot be written.
  bool SaveTourImage(const std::string& path);
  bool SaveTourList(const std::string& path);

  // --- Names on the map (window_names.cc): each point's name beside its circle, on
  // both pictures, while "Show names on the map" is checked; kept in the configuration
  // databank under "ShowNames" ("Yes" or "No"), off for a node that never chose.
  void SetShowNames(bool show);
  bool ShowingNames() const { return show_names_; }

  // --- Opening a map (map_menu.cc).
  // A right click on LoadBMP (`at` in its coordinates): the map menu, brought up to date.
  void LoadBMPContextMenu(const QPoint& at);
  void UpdateLoadBMPMenu();
  // What typing `name` into BMPfile and pressing "Load BitMaP" does.
  void OpenMap(const std::string& name);
  // The maps that loaded last, the newest first; at most kRecentMaps.
  std::vector<std::string> RecentMaps() const;

  // --- Naming, centring and deleting a point of the list (point_menu.cc).
  // A right click on PointList (`at` in its viewport's coordinates): the point menu for
  // the entry there, if any.
  void PointListContextMenu(const QPoint& at);
  // Brings the point menu up to date for the entry at `row`.
  void UpdatePointListMenu(int row);
  // The entry at `row` keeps its coordinates and takes `name`; announced to the remote
  // user as the removal of the old label and the addition of the new one, then the
  // list is written as after a mouse edit. False (nothing changed) when the entry's
  // label is unreadable or the name is refused (RenameRefusal).
  bool RenamePoint(int row, const std::string& name);

  // --- Points from a file (window_import.cc).
  // Reads the CSV file at `path` (a Windows path; point_import.h says what is read) and
  // adds each point as a mouse add does: appended, announced to the remote user as Add,
  // the best length 10000; then the list is written as after a mouse edit. A file larger
  // than kMaxImportBytes, unreadable, of more than kMaxImportPoints points, or whose
  // points would make the list longer than that, is refused whole. The notice over the
  // map tells what was imported and, of the rows refused, how many and the first.
  PointImport ImportPoints(const std::string& path);

  // --- The lists.
  void PointListClick();
  void PointListDblClick();
  void UserListClick();
  void UserListMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

  // --- Point editing and remote commands (window_editing.cc, window_commands.cc).
  // Edits write the point list to the point-list file of the map named in BMPfile
  // only once the list of that map has been loaded in this run (same point-list file);
  // before that, the file holds points that the list does not show.
  bool PointListLoadedFor(const std::string& map_file) const;
  // Whether the search has adopted an order that no write of the point-list file has
  // yet taken (window_kept_tour.cc).
  bool AdoptedOrderUnsaved() const { return adopted_unsaved_; }

  // --- Drawing. Figures on Locs are in viewport coordinates (map coordinates minus
  // the scroll values at the moment of drawing); figures on BMP in map coordinates.

  // Clears both pictures and draws, for every entry of the candidate order, the leg
  // from its point to the point before it in the list, with a circle around each
  // end. An entry whose number is no position of the list is left out, as is every
  // figure that needs a label ParseLabel cannot read.
  void DrawPath() override;
  // Clears both pictures and marks every point; announces the selected one to the
  // remote user, brings it near the middle of the view and rings it.
  void ShowPoints();
  // Moves the view a tenth of the way towards P per pass, processing pending events
  // between passes, until P lies within 30 pixels of the middle, or a pass moves
  // neither bar, or kMaxCentringPasses have run.
  void CentreOnPoint(PointXY P);

  // --- SearchHost.
  void SetCaption(const std::string& caption) override;
  void OrderAdopted() override;
  void EnableTimer(bool enabled) override;
  bool OptSeqChecked() const override;
  void SetOptSeq(bool checked) override;
  double Random() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  void CreateSearchModeMenu();
  void CreatePathMenu();
  void CreateMapMenu();
  void CreatePointListMenu();
  void OpenMapWithDialog();
  // Around the loading of a map image: remembers a map that loaded, tells of one that
  // could not be loaded.
  void BeginMapImageLoad(const std::string& name);
  void EndMapImageLoad(const std::string& name);
  // What a notice of a map that could not be loaded says of the point list, which is
  // now the list of that name.
  QString ListOwnerNotice(const std::string& name) const;
  void MapImageSet();
  void RememberRecentMap(const std::string& name);
  // The deletion of a "Delete point" click, of the entry at `row`: announced, removed,
  // the search's best measured again; the caller writes the list.
  void RemoveEntry(int row);
  void PointListMenuTriggered(QAction* choice);
  void RenameWithDialog(int row, const std::string& label);
  void ImportPointsWithDialog();
  void SaveTourWithDialog(bool as_image);
  void PrintTour();
  // Start-up: the search mode stored in the configuration databank, else the random
  // orders.
  void ReadSearchMode();
  void ReadShowNames();
  // The name of the point P, whose label is `label`, beside its circles: on Locs beside
  // the circle of radius 10, on BMP beyond the largest ring (22) of ShowPoints, so that
  // DrawPath and ShowPoints put a point's name in the same place.
  void DrawName(PointXY P, const std::string& label);
  void SetTabOrder();
  void ConnectEvents();
  void PlaceControls();
  void LoadMapImage(const std::string& name);
  void LoadMapBesideTheWindow(const std::string& name);
  void DrawLeg(const std::optional<PointXY>& P, const std::optional<PointXY>& Q);
  void DrawRings(PointXY P);
  QPoint Viewport(PointXY P) const;

  // Point editing and remote commands.
  void AddPointAt(int x, int y);
  void DeletePointAt(int x, int y);
  void SelectPointAt(int x, int y);
  void SaveEditedPointList();
  // Writes the list to the point-list file of the map whose list it is, when the
  // search adopted an order since the last write: before a load replaces the list and
  // when the window closes (window_kept_tour.cc).
  void KeepAdoptedOrder();
  // Sends announcement + subject to the remote user, when one is chosen; the subject
  // is cut at its first line break.
  void Announce(const char* announcement, const std::string& subject);
  // The map loading of LoadBMP, with or without its announcement.
  void LoadMap(bool announce);
  void ApplyCommand(const RemoteCommand& command);
  void ApplyPointCommand(const RemoteCommand& command);

  Controls c_;
  VectorList point_list2_;
  SearchState search_;
  std::int16_t point_counter_ = 0;
  ControlGeometry geometry_ = DesignGeometry();
  int layout_w_ = 0;
  int layout_h_ = 0;
  bool activated_ = false;
  bool show_names_ = false;
  bool unloaded_ = false;
  // The search adopted an order since the point-list file was last written.
  bool adopted_unsaved_ = false;
  // The map whose image the last load asked for, and whether an image was set since.
  std::string loading_map_;
  bool loading_image_set_ = false;
  // The entry that the point menu was brought up for: its row and its label then.
  int menu_row_ = -1;
  std::string menu_label_;
  // What WatchRandomOrders knows: the time of the last step, the list's revision then,
  // whether a tour was adopted since the list last changed otherwise, the search time
  // without one, and the maps (by the name of their list) already told.
  std::int64_t last_step_ms_ = 0;
  std::uint64_t watched_revision_ = 0;
  bool adopted_in_step_ = false;
  bool tour_adopted_ = false;
  std::int64_t unadopted_ms_ = 0;
  std::set<std::string> maps_told_local_search_;
  // The map name whose point list the last load read; none before the first load.
  std::optional<std::string> loaded_map_;
  // A received command is being applied: a tick that begins meanwhile takes no message.
  bool applying_command_ = false;
  // Each map load counts up; a decoded image is shown only when no later load began.
  int map_load_ = 0;
  int map_decodes_pending_ = 0;
  // The load whose image the loader is decoding now (0 for none): the last load's result
  // is not known yet only when it is this one.
  int map_decoding_load_ = 0;
  // Reads and decodes large maps on its one worker; made on the first large map.
  std::unique_ptr<MapLoader> map_loader_;
};

}  // namespace ravlen
