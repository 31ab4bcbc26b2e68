#include "route/kopt_move.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ravlen::kopt {
namespace {

// An order of pieces 1..m (piece 0 stays first and forward), one digit a position:
// 2 * (piece - 1) + reversed, in base 2m.
int Encode(int m, const int* piece, const bool* reversed) {
  int code = 0;
  for (int i = m - 1; i >= 0; --i) code = code * 2 * m + 2 * (piece[i] - 1) + reversed[i];
  return code;
}

void Decode(int m, int code, int* piece, bool* reversed) {
  for (int i = 0; i < m; ++i) {
    const int digit = code % (2 * m);
    code /= 2 * m;
    piece[i] = digit / 2 + 1;
    reversed[i] = (digit & 1) != 0;
  }
}

// For every order of m pieces, the reversal that takes it one step nearer the tour's own
// order, found by a breadth-first search from that order (a reversal undoes itself).
struct Table {
  std::vector<std::pair<int, int>> toward;  // (0, 0): the tour's own order
};

Table Build(int m) {
  int size = 1;
  for (int i = 0; i < m; ++i) size *= 2 * m;
  Table table{std::vector<std::pair<int, int>>(size, {-1, -1})};
  int piece[kMaxK], start[kMaxK];
  bool reversed[kMaxK] = {};
  for (int i = 0; i < m; ++i) start[i] = i + 1;
  std::vector<int> queue{Encode(m, start, reversed)};
  table.toward[queue[0]] = {0, 0};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    for (int i = 0; i < m; ++i) {
      for (int j = i; j < m; ++j) {
        Decode(m, queue[head], piece, reversed);
        std::reverse(piece + i, piece + j + 1);
        std::reverse(reversed + i, reversed + j + 1);
        for (int x = i; x <= j; ++x) reversed[x] = !reversed[x];
        const int code = Encode(m, piece, reversed);
        if (table.toward[code].first >= 0) continue;
        table.toward[code] = {i + 1, j + 1};
        queue.push_back(code);
      }
    }
  }
  return table;
}

}  // namespace

int Reversals(const Plan& plan, std::pair<int, int>* out) {
  static const std::array<Table, kMaxK> tables = [] {
    std::array<Table, kMaxK> built;
    for (int m = 1; m < kMaxK; ++m) built[m] = Build(m);
    return built;
  }();
  const int m = plan.k - 1;
  if (m <= 0) return 0;
  const Table& table = tables[m];
  int code = Encode(m, plan.order + 1, plan.reversed + 1);
  // Undo the target order step by step to the tour's; the steps, last first, make it.
  std::pair<int, int> steps[2 * kMaxK];
  int count = 0;
  int piece[kMaxK];
  bool reversed[kMaxK];
  while (table.toward[code] != std::pair{0, 0}) {
    const auto [i, j] = table.toward[code];
    steps[count++] = {i, j};
    Decode(m, code, piece, reversed);
    std::reverse(piece + i - 1, piece + j);
    std::reverse(reversed + i - 1, reversed + j);
    for (int x = i - 1; x < j; ++x) reversed[x] = !reversed[x];
    code = Encode(m, piece, reversed);
  }
  for (int s = 0; s < count; ++s) out[s] = steps[count - 1 - s];
  return count;
}

}  // namespace ravlen::kopt
