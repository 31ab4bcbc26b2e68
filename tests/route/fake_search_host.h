// A SearchHost for tests: records what the search does to the window and hands out
// scripted random numbers.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "route/tour_search.h"

namespace ravlen::testing {

class FakeSearchHost : public SearchHost {
 public:
  // Random() hands these out in order; running out is a test error.
  void QueueRandom(std::vector<double> values) {
    randoms_.insert(randoms_.end(), values.begin(), values.end());
  }
  // Queues the draws that make `order` the candidate over n points: r = (k + 0.5) / n.
  void QueueOrder(const std::vector<int>& order) {
    const double n = static_cast<double>(order.size());
    for (int k : order) randoms_.push_back((k + 0.5) / n);
  }
  std::size_t RandomsLeft() const { return randoms_.size(); }
  int RandomsDrawn() const { return drawn_; }

  void SetCaption(const std::string& caption) override {
    caption_ = caption;
    events_.push_back("caption");
  }
  void DrawPath() override { events_.push_back("draw"); }
  void EnableTimer(bool enabled) override {
    timer_ = enabled;
    events_.push_back(enabled ? "timer on" : "timer off");
  }
  bool OptSeqChecked() const override { return opt_seq_; }
  void SetOptSeq(bool checked) override {
    opt_seq_ = checked;
    events_.push_back(checked ? "optseq on" : "optseq off");
    OptSeqClick(*this);
  }
  double Random() override {
    if (randoms_.empty()) throw std::logic_error("FakeSearchHost: no random number queued");
    ++drawn_;
    const double r = randoms_.front();
    randoms_.pop_front();
    return r;
  }

  const std::string& caption() const { return caption_; }
  bool timer() const { return timer_; }
  const std::vector<std::string>& events() const { return events_; }
  void ClearEvents() { events_.clear(); }

 private:
  std::deque<double> randoms_;
  int drawn_ = 0;
  std::string caption_ = "start";
  bool timer_ = false;
  bool opt_seq_ = false;
  std::vector<std::string> events_;
};

}  // namespace ravlen::testing
