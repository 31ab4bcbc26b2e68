// The order that the search adopts is kept: written before a load replaces the list
// and when the window closes, and only when the search adopted an order since the
// point-list file was last written.
#include <QLineEdit>
#include <cmath>
#include <QPushButton>
#include <QTest>

#include "window/point_list_control.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

const std::vector<std::string> kClicked = {"X0Y0 A", "X100Y0 B", "X100Y100 C", "X0Y100 D"};
// The order that the scripted random numbers below make the first step adopt.
const std::vector<std::string> kAdopted = {"X100Y100 C", "X0Y0 A", "X0Y100 D", "X100Y0 B"};
constexpr const char* kClickedFile = "X0Y0 A\r\nX100Y0 B\r\nX100Y100 C\r\nX0Y100 D\r\n";
constexpr const char* kAdoptedFile = "X100Y100 C\r\nX0Y0 A\r\nX0Y100 D\r\nX100Y0 B\r\n";

class KeptTourTest : public WindowTest {
 protected:
  KeptTourTest() {
    WriteImage("C:\\Maps\\Town.bmp", 120, 120, Qt::white);
    WriteImage("C:\\Maps\\Other.bmp", 60, 60, Qt::white);
    WriteFile("C:\\Ravlen\\Town.bmp.pixlist", kClickedFile);
  }
  void Load(const char* map) {
    window().controls().BMPfile->setText(QString::fromLatin1(map));
    QTest::mouseClick(window().controls().LoadBMP, Qt::LeftButton);
  }
  // One search step that adopts the candidate 2, 0, 3, 1 of the list as it stands
  // (kAdopted from kClicked); the order now shown.
  std::vector<std::string> Adopt() {
    const std::vector<std::string> before = Points();
    env_.QueueRandom({0.6, 0.1, 0.8, 0.3});
    window().Search().BestLength = 10000;
    window().SetOptSeq(true);
    window().TimerTick();
    EXPECT_NE(Points(), before) << "the step adopted no order";
    if (before == kClicked) EXPECT_EQ(Points(), kAdopted);
    return Points();
  }
};

TEST_F(KeptTourTest, TheAdoptedOrderSurvivesARestart) {
  Open();
  Load("C:\\Maps\\Town.bmp");
  Adopt();
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), kClickedFile) << "not written at once";
  EXPECT_TRUE(window().AdoptedOrderUnsaved());
  window().close();
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), kAdoptedFile);

  Open();
  EXPECT_TRUE(Points().empty()) << "start-up loads no map";
  QTest::mouseClick(window().controls().LoadBMP, Qt::LeftButton);  // the stored name
  EXPECT_EQ(Points(), kAdopted);
}

TEST_F(KeptTourTest, TheLocalSearchsOrderIsKeptToo) {
  // Twelve points on a circle, listed in a zigzag.
  std::string file;
  for (int i = 0; i < 12; ++i) {
    const int k = (i * 5) % 12;
    file += "X" + std::to_string(200 + static_cast<int>(150 * std::cos(k * 0.5236))) + "Y" +
            std::to_string(200 + static_cast<int>(150 * std::sin(k * 0.5236))) + " P" +
            std::to_string(i) + "\r\n";
  }
  WriteFile("C:\\Ravlen\\Town.bmp.pixlist", file);
  Window& w = Open();
  // The worker in lockstep: each step waits for its share of the work, so that the
  // steps below find a tour however busy the machine is.
  w.Search().Descent.lockstep = true;
  w.ChooseSearchMode(SearchMode::kLocalSearch);
  Load("C:\\Maps\\Town.bmp");
  w.controls().DeletePoint->setChecked(true);
  w.LocsMouseUp(Qt::LeftButton, {}, 0, 0);  // a mouse edit lets the search adopt
  const std::string edited = ReadFile("C:\\Ravlen\\Town.bmp.pixlist");
  w.SetOptSeq(true);
  for (int step = 0; step < 2000 && !w.AdoptedOrderUnsaved(); ++step) {
    w.TimerTick();
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(w.AdoptedOrderUnsaved()) << "the local search adopted no order";
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), edited);
  const std::vector<std::string> adopted = Points();
  w.close();
  std::string expected;
  for (const std::string& label : adopted) expected += label + "\r\n";
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), expected);
  EXPECT_NE(expected, edited);
}

TEST_F(KeptTourTest, ALoadFirstWritesTheAdoptedOrderOfTheListItReplaces) {
  Open();
  Load("C:\\Maps\\Town.bmp");
  Adopt();
  // The name box already names the next map: the list still belongs to Town.
  Load("C:\\Maps\\Other.bmp");
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), kAdoptedFile);
  EXPECT_FALSE(Exists("C:\\Ravlen\\Other.bmp.pixlist"));
  EXPECT_TRUE(Points().empty());
  EXPECT_FALSE(window().AdoptedOrderUnsaved());
  // The same map loaded again after an adoption shows the adopted order once.
  Load("C:\\Maps\\Town.bmp");
  const std::vector<std::string> again = Adopt();
  Load("C:\\Maps\\Town.bmp");
  EXPECT_EQ(Points(), again);
}

TEST_F(KeptTourTest, NothingIsWrittenWithoutAnAdoptionOrForAListNeverLoaded) {
  const struct {
    const char* what;
    bool load_first;
    bool adopt;
  } cases[] = {{"loaded, nothing adopted", true, false},
               {"adopted in a list never loaded", false, true}};
  for (const auto& c : cases) {
    WriteFile("C:\\Ravlen\\Town.bmp.pixlist", kClickedFile);
    Open();
    if (c.load_first) {
      Load("C:\\Maps\\Town.bmp");
      // A point from another node changes the list; only an edit or an adoption
      // writes it.
      window().controls().PointList->Append("X5Y5 Q");
    } else {
      window().controls().BMPfile->setText("C:\\Maps\\Town.bmp");
      SetPoints(kClicked);
      Adopt();
    }
    window().close();
    EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), kClickedFile) << c.what;
    Load("C:\\Maps\\Town.bmp");
    EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), kClickedFile) << c.what;
  }
}

TEST_F(KeptTourTest, AnEditWritesTheAdoptedOrderAndTheCloseThenWritesNothing) {
  Open();
  Load("C:\\Maps\\Town.bmp");
  Adopt();
  window().PointListDblClick();
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), kAdoptedFile);
  EXPECT_FALSE(window().AdoptedOrderUnsaved());
  WriteFile("C:\\Ravlen\\Town.bmp.pixlist", "X1Y1 Z\r\n");  // another writer
  window().close();
  EXPECT_EQ(ReadFile("C:\\Ravlen\\Town.bmp.pixlist"), "X1Y1 Z\r\n");
}

}  // namespace
}  // namespace ravlen
