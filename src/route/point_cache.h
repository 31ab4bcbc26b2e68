// The point list as the local search last read it: every label and its coordinates,
// kept from one step to the next so that a step reads nothing from the list while it
// is unchanged (TextList::Revision tells). When the list changes, the copy is brought
// up to date in slices of a work budget; a label found at its old place, or at its old
// place shifted by the change in length (one point added or removed), keeps the
// coordinates read before, and only the others are parsed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "route/labels.h"
#include "route/text_list.h"

namespace ravlen {

class PointCache {
 public:
  // Work units (tour_engine.h) charged for one label read from the list, and for one
  // label parsed.
  static constexpr std::int64_t kReadWork = 25;
  static constexpr std::int64_t kParseWork = 15;

  // Reads on from the list for about `budget` units (at least one label per call) and
  // adds the units spent to *spent. True when the copy holds the list as it stands
  // now; a refresh that finds the list changed again meanwhile starts over.
  bool Refresh(const TextList& points, std::int64_t budget, std::int64_t* spent);
  // Whether the last completed refresh found other labels than the copy held before
  // (or it was the first); the answer is given once.
  bool TakeChange();

  const std::vector<std::string>& labels() const { return labels_; }
  const StepPoints& coords() const { return coords_; }

  // The caller is adopting `order`: position i of the list takes `adopted[i]`, the
  // label that stood at position order[i] cut at its first "X" (AdoptionTexts). The
  // copy takes the same labels; Confirm gives the list's revision once it holds them.
  void Reorder(const std::vector<int>& order, const std::vector<std::string>& adopted);
  // Readies the storage that Reorder of the copy's points takes, its first `count`
  // places (called in slices while an adoption's texts are written), so that the step
  // that commits the adoption does not pay for first touching a megabyte.
  void PrepareReorder(std::size_t count);
  void Confirm(std::uint64_t revision);

 private:
  void Finish();

  std::vector<std::string> labels_;
  StepPoints coords_;
  StepPoints reordered_;  // storage for Reorder
  std::vector<std::string> reordered_labels_;
  std::uint64_t revision_ = 0;
  bool valid_ = false;
  bool changed_ = false;

  // A refresh under way: the labels read so far, from the list at reading_revision_.
  bool reading_ = false;
  std::uint64_t reading_revision_ = 0;
  int reading_count_ = 0;
  std::vector<std::string> incoming_;
  StepPoints incoming_coords_;
  bool differs_ = false;
};

}  // namespace ravlen
