#include <stdexcept>

#include "route/text_list.h"

namespace ravlen {

void VectorList::Remove(int position) {
  if (position < 0 || position >= Count()) throw std::out_of_range("VectorList::Remove");
  items_.erase(items_.begin() + position);
  ++revision_;
  // As a list control: the selected entry keeps its selection when an earlier entry goes,
  // and the selection ends when the selected entry itself goes.
  if (selected_ == position)
    selected_ = -1;
  else if (selected_ > position)
    --selected_;
}

void VectorList::Exchange(std::vector<std::string>* texts) {
  items_.swap(*texts);
  selected_ = -1;
  ++revision_;
}

}  // namespace ravlen
