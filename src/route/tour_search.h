// The tour search: one random visiting order per step, adopted when its closed tour
// is shorter than the best so far; and the idle rule that switches it on and off.
// A second mode, chosen by the user, runs a local search on a worker thread and
// adopts its tours (local_search_step.h).
#pragma once

#include <cstdint>
#include <string>

#include "route/local_search_step.h"
#include "route/text_list.h"

namespace ravlen {

inline constexpr const char* kCaption = "ZOR Ravlen GUI program v210";
inline constexpr const char* kImprovementCaption = " -- Last improovement:";

// What the search needs from the window.
class SearchHost {
 public:
  virtual ~SearchHost() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void DrawPath() = 0;
  // The point list has taken an order that the search adopted (either mode).
  virtual void OrderAdopted() {}
  virtual void EnableTimer(bool enabled) = 0;
  virtual bool OptSeqChecked() const = 0;
  // Sets the toggle and runs its Click handling (OptSeqClick).
  virtual void SetOptSeq(bool checked) = 0;
  // A pseudo-random r, 0 <= r < 1, from the program's one generator.
  virtual double Random() = 0;
};

enum class SearchMode {
  kRandomOrders,  // one random order per step, as measured (the default)
  kLocalSearch,   // chained Lin-Kernighan on a worker thread, its best tours adopted
};

// The window fields the search reads and writes.
struct SearchState {
  std::int16_t BestLength = 0;
  std::uint8_t IdleTicks = 0;
  SearchMode Mode = SearchMode::kRandomOrders;
  // The local search's best tour so far, exact: it has neither the 10000 cap nor the
  // 16-bit limit of BestLength. 0 (nothing adopted) until the first mouse edit.
  double LocalBest = 0;
  LocalDescent Descent{};
};

// One step of the 10 ms timer: disables the timer, and with at least four points runs
// the chosen mode's step; enables the timer last. In the random mode the step draws a
// random candidate order and adopts it when its closed tour is shorter than
// state.BestLength. Labels that cannot be read add no leg to the tour. A candidate
// with a leg of length 0 is dropped and another drawn, up to a bounded number per
// step; the step always returns (candidate_order.h has the parts). The local mode's
// step is LocalSearchStep.
void SearchStep(TextList& points, TextList& candidates, SearchState& state, SearchHost& host);
// Switches the mode. Any descent under way is dropped. Entering the local search after
// the random orders have adopted tours, its best so far becomes no longer than the
// current order's tour, so that it never adopts a tour longer than the one shown.
void SetSearchMode(SearchState& state, SearchMode mode, const TextList& points);
// A mouse add or delete: the random orders' best becomes 10000, the local search's
// best the length of the closed tour through the list as it now stands; the local
// search's worker stops its work on the old points at once.
void NoteMouseEdit(SearchState& state, const TextList& points);
// Any other edit of the list (a remote ADD or REMOVE, a LOAD, a rename): the local
// search's worker stops its work on the old points at once; the bests stay.
void NoteListEdit(SearchState& state);
// First part of every 250 ms tick: at the fourth quiet tick the search is switched on.
void CountIdleTick(SearchState& state, SearchHost& host);
// Mouse movement over the map: the search pauses (the local search's worker is held
// until the next step).
void PauseSearch(SearchState& state, SearchHost& host);
// The window closes: the local search's worker stops and its thread is joined.
void EndSearch(SearchState& state);
// The toggle's Click: the timer runs exactly while the toggle is checked.
void OptSeqClick(SearchHost& host);

}  // namespace ravlen
