// The numbered handle table: one for the whole program. A file takes the lowest
// number from 1 that no open file holds, and frees it when it closes.
#pragma once

namespace ravlen::platform {

// The number the next opened file will get. Taking the number reserves nothing.
int NextHandle();

// Holds one handle number from construction until destruction (or Release()).
class HandleLease {
 public:
  HandleLease();  // takes NextHandle()
  ~HandleLease();
  HandleLease(HandleLease&& other) noexcept;
  HandleLease& operator=(HandleLease&& other) noexcept;
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  int number() const { return number_; }
  void Release();

 private:
  int number_ = 0;
};

}  // namespace ravlen::platform
