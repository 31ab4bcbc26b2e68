// The rule for a name that the user gives a point: what a label can hold and what its
// point-list file reads back as the same label.
#pragma once

#include <QString>

#include "route/labels.h"

namespace ravlen {

// Why `name` cannot name the point at `at`; empty when it can. A name is refused when
// it is empty (after trimming blanks at its ends), holds a character outside the
// single-byte set of the program's texts (Latin-1), a control character, a comma or a
// double quote (the point-list file would read the point back as two, or differently),
// or makes the label longer than kMaxLabelChars.
QString RenameRefusal(const QString& name, PointXY at);

// The longest name the point at `at` can take.
int LongestName(PointXY at);

}  // namespace ravlen
