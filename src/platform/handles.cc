#include "platform/handles.h"

#include <mutex>
#include <set>

namespace ravlen::platform {
namespace {

// The numbers held by open files. Files open and close on more than one thread in
// tests, so the table is guarded.
struct HandleTable {
  std::mutex mutex;
  std::set<int> taken;

  int LowestFree() const {
    int number = 1;
    for (int n : taken) {  // ascending
      if (n != number) break;
      ++number;
    }
    return number;
  }
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: files may close late
  return *table;
}

}  // namespace

int NextHandle() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.LowestFree();
}

HandleLease::HandleLease() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  number_ = table.LowestFree();
  table.taken.insert(number_);
}

HandleLease::~HandleLease() { Release(); }

HandleLease::HandleLease(HandleLease&& other) noexcept : number_(other.number_) {
  other.number_ = 0;
}

HandleLease& HandleLease::operator=(HandleLease&& other) noexcept {
  if (this != &other) {
    Release();
    number_ = other.number_;
    other.number_ = 0;
  }
  return *this;
}

void HandleLease::Release() {
  if (number_ == 0) return;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.taken.erase(number_);
  number_ = 0;
}

}  // namespace ravlen::platform
