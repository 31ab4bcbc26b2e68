// Single selection as the list boxes of the node's toolkit know it: a chosen entry
// stays chosen until another is chosen (or the program clears it). Qt's single
// selection lets a Ctrl click deselect the entry, which would leave the list showing
// no choice while the program still acts on one.
#pragma once

#include <QItemSelectionModel>

namespace ravlen {

inline QItemSelectionModel::SelectionFlags KeepOneSelected(
    QItemSelectionModel::SelectionFlags flags) {
  return (flags & QItemSelectionModel::Deselect) ? QItemSelectionModel::NoUpdate : flags;
}

}  // namespace ravlen
