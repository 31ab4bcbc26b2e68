// Counting of the work units (tour_engine.h) that the making of a first tour spends
// (greedy_order.h, or_opt.h), with a look at the cancel flag every few thousand units.
#pragma once

#include <atomic>
#include <cstdint>

namespace ravlen {

class WorkBudget {
 public:
  // Units between two looks at the cancel flag: well under a millisecond.
  static constexpr std::int64_t kLookEvery = 4096;

  // Adds to *work; `cancel` may be null.
  WorkBudget(std::int64_t* work, const std::atomic<bool>* cancel) : work_(work), cancel_(cancel) {}

  // Counts `units`; false once the cancel flag has been found set.
  bool Spend(std::int64_t units) {
    *work_ += units;
    since_look_ += units;
    if (since_look_ >= kLookEvery) {
      since_look_ = 0;
      cancelled_ = cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
    }
    return !cancelled_;
  }

 private:
  std::int64_t* work_;
  const std::atomic<bool>* cancel_;
  std::int64_t since_look_ = 0;
  bool cancelled_ = false;
};

}  // namespace ravlen
