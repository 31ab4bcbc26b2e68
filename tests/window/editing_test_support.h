// Set-up shared by the point-editing and remote-command tests: a node with a PO input
// queue and node files, a map with its point-list file, a chosen remote user, and the
// entries the window queued for the shell.
#pragma once

#include <QLineEdit>
#include <QTest>
#include <sstream>
#include <string>
#include <vector>

#include "databank/data.h"
#include "window/file_list_control.h"
#include "window/picture.h"
#include "window_test_support.h"

namespace ravlen::test {

class EditingTest : public WindowTest {
 protected:
  static constexpr const char* kMap = "C:\\Maps\\Town.bmp";
  static constexpr const char* kStoredPoints = "C:\\Ravlen\\Town.bmp.pixlist";

  // The node's PO input queue and node files Win_B and 0.0.0.0; then the window.
  Window& OpenNode() {
    RegisterPoInput();
    WriteFile("C:\\Nodes\\Win_B", "node");
    WriteFile("C:\\Nodes\\0.0.0.0", "node");
    Data::Set("C:\\FileLoc", "ZORC Cluster Nodes", "C:\\Nodes");
    return OpenShown();
  }
  // A 400 x 300 map whose point-list file holds `stored` (none when empty), loaded.
  Window& OpenWithMap(const std::string& stored = "") {
    WriteImage(kMap, 400, 300, Qt::white);
    if (!stored.empty()) WriteFile(kStoredPoints, stored);
    Window& w = OpenNode();
    SetMapName(kMap);
    w.LoadBMPClick();
    return w;
  }
  void SetMapName(const std::string& name) {
    window().controls().BMPfile->setText(QString::fromLatin1(name.c_str()));
  }
  // Chooses the remote user with a left click on its entry, as the user does.
  void ChooseRemoteUser(const std::string& name) {
    FileListControl* users = window().controls().UserList;
    const QList<QListWidgetItem*> found = users->findItems(QString::fromLatin1(name.c_str()),
                                                           Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    users->scrollToItem(found.front());
    QTest::mouseClick(users->viewport(), Qt::LeftButton, {},
                      users->visualItemRect(found.front()).center());
    ASSERT_EQ(window().RemoteUser(), name);
  }
  // A click (press and release) of `button` on the map picture at map position `at`.
  void ClickMap(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(window().controls().BMP->Surface(), button, {}, at);
  }
  // The entries queued on the PO input queue, each as its text lines.
  std::vector<std::vector<std::string>> Entries() const {
    std::vector<std::vector<std::string>> entries;
    std::istringstream text(ReadFile("C:\\ZORC\\PO.in"));
    std::string line;
    while (std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("---", 0) == 0) {
        entries.emplace_back();
      } else if (!entries.empty()) {
        entries.back().push_back(line);
      }
    }
    return entries;
  }
  std::string Stored() const { return ReadFile(kStoredPoints); }
};

}  // namespace ravlen::test
