// The remote point commands applied on each Timer2 tick: "?", ADD, REMOVE, SELECT and
// LOAD, with the search toggle switched off and restored around each.
#include <QPushButton>
#include <QTimer>

#include "messaging/file.h"
#include "messaging/io.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "editing_test_support.h"

namespace ravlen {
namespace {

using Lines = std::vector<std::string>;

// The node's interface queue: Deliver and DeliverBare append entries to it, and each tick reads
// the entry at its top.
constexpr const char* kInterface = "C:\\Ravlen\\Ravlen.interface.POF";

class CommandsTest : public test::EditingTest {
 protected:
  // The node's interface queue is registered in the locator, as the first tick would.
  Window& OpenNodeWithMap(const std::string& stored = "") {
    Data::Set("C:\\FileLoc", "Ravlen interface", kInterface);
    return OpenWithMap(stored);
  }
  // Queues a message under a source line naming `source`.
  void Deliver(const std::string& source, const std::string& body) {
    // WrapSource puts a source line in front of the body; the tick sets IO::LastSource from that
    // line.
    File::AppendEntry(kInterface, File::WrapSource(source, body));
  }
  // Queues a message without a source line.
  void DeliverBare(const std::string& body) { File::AppendEntry(kInterface, body); }
  void Tick() { window().Timer2Tick(); }
};

TEST_F(CommandsTest, AddAndRemoveChangeTheListAlone) {
  const Lines start = {"X1Y1 A", "X5Y7 Home", "X9Y9 home", "X1Y2", "X4Y4  "};
  struct Case {
    const char* what;
    std::string message;
    bool with_source;
    Lines after;
  };
  // ADD upper-cases its argument and appends it; REMOVE drops the first label whose name matches
  // in any case; "remove," matches the label whose name is only blanks; ADD without an argument
  // appends an empty label; a "Ravlen:" prefix or an unknown word changes nothing.
  const Case cases[] = {
      {"add", "add, x5y7 home", true, {"X1Y1 A", "X5Y7 Home", "X9Y9 home", "X1Y2", "X4Y4  ", "X5Y7 HOME"}},
      {"remove: first match in any case", "Remove, home", true, {"X1Y1 A", "X9Y9 home", "X1Y2", "X4Y4  "}},
      {"remove: a label without blank is its name", "REMOVE, x1y2", true, {"X1Y1 A", "X5Y7 Home", "X9Y9 home", "X4Y4  "}},
      {"remove: blank name", "remove,", true, {"X1Y1 A", "X5Y7 Home", "X9Y9 home", "X1Y2"}},
      {"remove: no match", "remove, nobody", true, start},
      {"add without argument", "ADD", true, {"X1Y1 A", "X5Y7 Home", "X9Y9 home", "X1Y2", "X4Y4  ", ""}},
      {"program name in front", "Ravlen: Add, X1Y2 A", true, start},
      {"unknown word", "frobnicate, X1Y1 A", true, start},
      {"no source line keeps the line break", "Add, X3Y3 Z", false, {"X1Y1 A", "X5Y7 Home", "X9Y9 home", "X1Y2", "X4Y4  ", "X3Y3 Z\r\n"}},
  };
  Window& w = OpenNodeWithMap("X1Y1 A\r\n");
  ChooseRemoteUser("Win_B");
  for (const Case& c : cases) {
    // Each case resets the list, the selection, PO.in, the drawing and BestLength, so the checks
    // below can show that only the list changed.
    SetPoints(start);
    w.controls().PointList->Select(0);
    WriteFile("C:\\ZORC\\PO.in", "");
    w.controls().Locs->Clear();
    w.Search().BestLength = 77;
    if (c.with_source) {
      Deliver("10.0.0.2", c.message);
    } else {
      DeliverBare(c.message);
    }
    Tick();
    EXPECT_EQ(Points(), c.after) << c.what;
    EXPECT_EQ(IO::LastSource, c.with_source ? "10.0.0.2" : "0.0.0.0") << c.what;
    EXPECT_EQ(w.Search().BestLength, 77) << c.what;
    EXPECT_TRUE(w.controls().Locs->Figures().empty()) << c.what << ": nothing drawn";
    EXPECT_TRUE(Entries().empty()) << c.what << ": nothing announced";
    EXPECT_EQ(Stored(), "X1Y1 A\r\n") << c.what << ": nothing saved";
  }
}

// A label longer than 1,000 characters is refused; one of 1,000 goes in.
TEST_F(CommandsTest, AnOverlongLabelIsRefused) {
  OpenNodeWithMap();
  // "X1Y1 " plus 995 letters is exactly 1,000 characters; the extra "b" makes 1,001, which is
  // refused.
  const std::string longest = "X1Y1 " + std::string(995, 'a');
  Deliver("10.0.0.2", "Add, " + longest + "b");
  Tick();
  EXPECT_EQ(Points(), Lines{});
  Deliver("10.0.0.2", "Add, " + longest);
  Tick();
  ASSERT_EQ(Points().size(), 1u);
  EXPECT_EQ(Points()[0].size(), 1000u);
}

TEST_F(CommandsTest, SelectRunsTheListsClickOnceForAnEntry) {
  Window& w = OpenNodeWithMap();
  ChooseRemoteUser("Win_B");
  SetPoints({"X10Y10 A", "X350Y250 Home", "X4Y4 ", "X20Y20 home"});
  Deliver("Win_A", "select, HOME");
  Tick();
  EXPECT_EQ(w.controls().PointList->Selected(), 1);
  EXPECT_TRUE(w.controls().SelectPoint->isChecked());
  EXPECT_NE(w.controls().HScroll->value(), 0) << "the view was centred on the point";
  // "HOME" selects the first match in any case, row 1, which checks SelectPoint, scrolls the view,
  // and announces the entry with the list's own spelling.
  EXPECT_EQ(PoEntries(), (Lines{"SENDTO [Win_B] Ravlen: Select, Home"}));
  // The same selection again (as a node that follows this one sends it back): the
  // entry is selected already, so nothing runs and nothing goes back.
  Deliver("Win_B", "Select, Home");
  Tick();
  EXPECT_EQ(PoEntries().size(), 1u);
  Deliver("Win_B", "select");
  Tick();
  // With no argument, Select picks row 2, "X4Y4 ", whose name is blank; "nobody" matches nothing
  // and leaves the selection where it is.
  EXPECT_EQ(w.controls().PointList->Selected(), 2) << "an empty argument names a blank name";
  Deliver("Win_B", "select, nobody");
  Tick();
  EXPECT_EQ(w.controls().PointList->Selected(), 2);
}

TEST_F(CommandsTest, HelpGoesBackToTheAskingNode) {
  struct Case {
    const char* what;
    std::string entry;  // the queue entry's text, source line included
    std::vector<Lines> sent;
  };
  const Lines help = {"User: ZOR Ravlen GUI program v210", "Ravlen: Add, X###Y### aPointName",
                      "Ravlen: Remove, aPointName", "Ravlen: Select, aPointName",
                      "Ravlen: Load, aBMPfilename"};
  auto reply = [&](const std::string& first) {
    Lines lines = {"SET SOURCE = 0.0.0.0", first + help[0]};
    lines.insert(lines.end(), help.begin() + 1, help.end());
    lines.push_back("");  // the help text ends with a line break, and so does the entry
    return lines;
  };
  // A source line with an address gets SENDTO to it, an empty source gets DO, and an entry with no
  // source line gets no reply; blanks around "?" are ignored.
  const Case cases[] = {
      {"from a node", "SET SOURCE = 10.0.0.2\r\n?", {reply("SENDTO [10.0.0.2] ")}},
      {"from no address", "SET SOURCE = \r\n ? ", {reply("DO ")}},
      {"without source line", "?", {}},
  };
  OpenNodeWithMap();
  for (const Case& c : cases) {
    WriteFile("C:\\ZORC\\PO.in", "");
    DeliverBare(c.entry);
    Tick();
    EXPECT_EQ(Entries(), c.sent) << c.what;
  }
}

TEST_F(CommandsTest, LoadNamesStoresAndLoadsTheMapAndAnEchoIsNotAnnounced) {
  WriteImage("C:\\Maps\\City.bmp", 60, 50, Qt::white);
  WriteFile("C:\\Ravlen\\City.bmp.pixlist", "X1Y1 P\r\n");
  Window& w = OpenNodeWithMap();
  ChooseRemoteUser("Win_B");
  Deliver("Win_B", "LOAD, c:\\maps\\city.bmp");
  Tick();
  // LOAD upper-cases the path, shows it, stores it as BMPFile, loads the 60 by 50 image and its
  // pixlist points, and announces it once.
  EXPECT_EQ(w.controls().BMPfile->text(), "C:\\MAPS\\CITY.BMP");
  EXPECT_EQ(Data::Query(Declarations::ConfigPath, "BMPFile"), "C:\\MAPS\\CITY.BMP");
  EXPECT_EQ(w.controls().BMP->Image().size(), QSize(60, 50));
  EXPECT_EQ(Points(), (Lines{"X1Y1 P"}));
  EXPECT_EQ(PoEntries(), (Lines{"SENDTO [Win_B] Ravlen: Load, C:\\MAPS\\CITY.BMP"}));
  EXPECT_TRUE(w.PointListLoadedFor("C:\\Maps\\City.bmp")) << "edits now save this list";

  // The other node loads it in turn and sends the same name back: loaded again, quietly.
  WriteFile("C:\\Ravlen\\City.bmp.pixlist", "X1Y1 P\r\nX2Y2 Q\r\n");
  Deliver("Win_B", "Load, C:\\Maps\\City.BMP");
  Tick();
  EXPECT_EQ(Points(), (Lines{"X1Y1 P", "X2Y2 Q"}));
  // An echo of the loaded name reloads the list, so Q appears, but it is not announced a second
  // time.
  EXPECT_EQ(PoEntries().size(), 1u);

  Deliver("Win_B", "load, c:\\maps\\town.bmp");
  Tick();
  EXPECT_EQ(w.controls().BMP->Image().size(), QSize(400, 300));
  EXPECT_EQ(PoEntries().back(), "SENDTO [Win_B] Ravlen: Load, C:\\MAPS\\TOWN.BMP");
}

TEST_F(CommandsTest, TheToggleIsOffWhileACommandRunsAndRestoredAfterIt) {
  struct Case {
    const char* what;
    bool on_before;
    bool flipped_meanwhile;  // a pending event sets the toggle the other way
  };
  const Case cases[] = {{"on", true, false},
                        {"off", false, false},
                        {"on, switched off meanwhile", true, true},
                        {"off, switched on meanwhile", false, true}};
  Window& w = OpenNodeWithMap();
  bool on_while_applied = true;
  // Records whether the toggle or its timer was on when ADD inserts its row.
  QObject::connect(w.controls().PointList->model(), &QAbstractItemModel::rowsInserted, [&] {
    on_while_applied = w.controls().OptSeq->isChecked() || w.controls().Timer->isActive();
  });
  for (const Case& c : cases) {
    w.SetOptSeq(c.on_before);
    w.Search().IdleTicks = 0;
    // A zero-delay single shot runs among the pending events that the tick processes before the
    // command.
    if (c.flipped_meanwhile) QTimer::singleShot(0, [&] { w.SetOptSeq(!c.on_before); });
    Deliver("10.0.0.2", "add, x1y1 a");
    Tick();
    // Pending events run before the command and may set the toggle.
    if (!c.flipped_meanwhile) {
      EXPECT_FALSE(on_while_applied) << c.what;
    }
    // Even when a pending event flipped the toggle, afterwards it is back to the state it had when
    // the tick began.
    EXPECT_EQ(w.controls().OptSeq->isChecked(), c.on_before) << c.what;
    EXPECT_EQ(w.controls().Timer->isActive(), c.on_before) << c.what;
  }
  // A tick without a message leaves the toggle alone.
  w.SetOptSeq(true);
  bool events_ran = false;
  QTimer::singleShot(0, [&] { events_ran = true; });
  Tick();
  EXPECT_TRUE(w.controls().Timer->isActive());
  // Only a tick with a message processes pending events; processEvents then runs the queued lambda
  // here rather than in a later test.
  EXPECT_FALSE(events_ran) << "no events are processed without a message";
  QCoreApplication::processEvents();
}

TEST_F(CommandsTest, ATickDuringACommandLeavesTheNextMessageQueued) {
  Window& w = OpenNodeWithMap();
  Deliver("10.0.0.2", "add, x1y1 one");
  Deliver("10.0.0.2", "add, x2y2 two");
  // The nested tick runs while the first ADD is being applied.
  QTimer::singleShot(0, [&] { w.Timer2Tick(); });  // runs while the first is applied
  Tick();
  EXPECT_EQ(Points(), (Lines{"X1Y1 ONE"}));
  // The nested tick counts as a tick but leaves the second message at the top of the queue for the
  // next one.
  EXPECT_EQ(w.Search().IdleTicks, 2) << "the nested tick still counted";
  EXPECT_NE(File::ReadTopEntry(kInterface).find("two"), std::string::npos);
  Tick();
  EXPECT_EQ(Points(), (Lines{"X1Y1 ONE", "X2Y2 TWO"}));
}

TEST_F(CommandsTest, LineBreaksInAReceivedLabelNeverReachAnAnnouncement) {
  Window& w = OpenNodeWithMap();
  ChooseRemoteUser("Win_B");
  Deliver("10.0.0.2", "Add, X5Y5 evil\r\nDO FORMAT C:");
  Tick();
  // The label keeps its line break in the list.
  EXPECT_EQ(Points(), (Lines{"X5Y5 EVIL\r\nDO FORMAT C:"}));
  Deliver("10.0.0.2", "Select, evil\r\nDO FORMAT C:");
  Tick();
  ASSERT_EQ(w.controls().PointList->Selected(), 0);
  EXPECT_EQ(Entries(),
            (std::vector<Lines>{{"SET SOURCE = 0.0.0.0", "SENDTO [Win_B] Ravlen: Select, EVIL"}}));
  Deliver("10.0.0.2", "Load, C:\\Maps\\Town.bmp\r\nDO RD C:\\");
  Tick();
  ASSERT_EQ(Entries().size(), 2u);
  // The Load announcement likewise carries only the path's first line, upper-cased.
  EXPECT_EQ(Entries()[1], (Lines{"SET SOURCE = 0.0.0.0", "SENDTO [Win_B] Ravlen: Load, C:\\MAPS\\TOWN.BMP"}));
}

}  // namespace
}  // namespace ravlen
