#include "route/point_cache.h"

#include <algorithm>

namespace ravlen {

bool PointCache::Refresh(const TextList& points, std::int64_t budget, std::int64_t* spent) {
  const std::uint64_t revision = points.Revision();
  if (valid_ && revision == revision_) return true;
  const int n = points.Count();
  if (!reading_ || revision != reading_revision_ || n != reading_count_) {
    reading_ = true;
    reading_revision_ = revision;
    reading_count_ = n;
    incoming_.clear();
    incoming_.reserve(n);
    incoming_coords_.clear();
    incoming_coords_.reserve(n);
    differs_ = !valid_ || n != static_cast<int>(labels_.size());
  }
  const std::int64_t start = *spent;
  const long shift = static_cast<long>(labels_.size()) - n;
  do {
    if (static_cast<int>(incoming_.size()) == n) break;
    const std::size_t i = incoming_.size();
    incoming_.push_back(points.At(static_cast<int>(i)));
    *spent += kReadWork;
    const std::string& label = incoming_.back();
    const bool in_place = i < labels_.size() && labels_[i] == label;
    const long shifted = static_cast<long>(i) + shift;
    if (in_place) {
      incoming_coords_.push_back(coords_[i]);
    } else if (shifted >= 0 && shifted < static_cast<long>(labels_.size()) &&
               labels_[shifted] == label) {
      incoming_coords_.push_back(coords_[shifted]);
    } else {
      incoming_coords_.push_back(Declarations::ParseLabel(label));
      *spent += kParseWork;
    }
    if (!in_place) differs_ = true;
  } while (*spent - start < budget);
  if (static_cast<int>(incoming_.size()) < n) return false;
  Finish();
  return true;
}

void PointCache::Finish() {
  labels_.swap(incoming_);
  coords_.swap(incoming_coords_);
  incoming_.clear();
  incoming_coords_.clear();
  revision_ = reading_revision_;
  valid_ = true;
  reading_ = false;
  changed_ = changed_ || differs_;
}

bool PointCache::TakeChange() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

void PointCache::Reorder(const std::vector<int>& order,
                         const std::vector<std::string>& adopted) {
  reordered_.resize(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int k = order[i];
    // A label that the cut changed is read again; one that it made readable or
    // unreadable changes the points.
    if (adopted[i].size() == labels_[k].size()) {
      reordered_[i] = coords_[k];
    } else {
      reordered_[i] = Declarations::ParseLabel(adopted[i]);
      if (reordered_[i] != coords_[k]) changed_ = true;
    }
  }
  coords_.swap(reordered_);
  // The labels move to their new places; only those the cut changed are copied.
  reordered_labels_.resize(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::string& label = labels_[order[i]];
    if (adopted[i].size() == label.size()) {
      reordered_labels_[i].swap(label);
    } else {
      reordered_labels_[i] = adopted[i];
    }
  }
  labels_.swap(reordered_labels_);
  reading_ = false;
}

void PointCache::PrepareReorder(std::size_t count) {
  const std::size_t n = labels_.size();
  count = std::min(count, n);
  // With room for the points that the mouse adds next. What the storage holds is of no
  // use (Reorder writes every place), so a larger block is taken without moving it
  // there: its pages are then first touched a slice at a time, below.
  if (reordered_.capacity() < n) {
    reordered_ = StepPoints();
    reordered_.reserve(n + n / 8);
  }
  if (reordered_labels_.capacity() < n) {
    reordered_labels_ = std::vector<std::string>();
    reordered_labels_.reserve(n + n / 8);
  }
  if (reordered_.size() < count) reordered_.resize(count);
  if (reordered_labels_.size() < count) reordered_labels_.resize(count);
}

void PointCache::Confirm(std::uint64_t revision) { revision_ = revision; }

}  // namespace ravlen
