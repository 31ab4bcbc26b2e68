// A file list: the files of one folder whose names match ";"-separated wildcard
// patterns, in name order, with single selection and a chosen file name.
#pragma once

#include <QListWidget>
#include <string>
#include <vector>

namespace ravlen {

class FileListControl : public QListWidget {
  Q_OBJECT

 public:
  FileListControl(const std::string& patterns, QWidget* parent);

  // Lists the folder (a Windows path) through the platform layer. An empty name, or
  // a folder that cannot be listed, gives an empty list.
  void SetFolder(const std::string& folder);
  // Lists the folder again when its matching files are no longer the entries shown:
  // same order and patterns as SetFolder. The entry of the chosen file name is
  // selected whenever there is one (also when its file comes back after it was
  // gone); the chosen file name itself is never changed here. No Click.
  void Refresh();
  const std::string& Folder() const { return folder_; }
  std::vector<std::string> Entries() const;

  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& name) { file_name_ = name; }
  // Sets no entry selected, without a Click.
  void DeselectAll();

 signals:
  // The selected entry changed (mouse or keys).
  void Click();
  // A button was pressed over the list. Only the left button moves the selection.
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;

 private:
  std::vector<std::string> ListNames() const;
  void Fill(const std::vector<std::string>& names);

  std::string patterns_;
  std::string folder_;
  std::string file_name_;
  bool quiet_ = false;
};

}  // namespace ravlen
