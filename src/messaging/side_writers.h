// How long writers have kept a removal's side files open with an unfinished last entry,
// so that such a writer holds the queue back for a bounded time only. Internal to the
// File module.
#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace ravlen::File {

// After this long without growing, a side file that a writer keeps open with an
// unfinished entry no longer holds the queue back.
inline constexpr std::int64_t kMaxHoldBackMs = 10'000;

// Whether the side file at `path`, open in some writer with `size` bytes, has grown
// within the last kMaxHoldBackMs (counted from the first call that saw this size).
bool WriterStillAtWork(platform::Env& env, const std::string& path, std::int64_t size);
// Forgets the side file at `path` (closed, landed or gone).
void ForgetSideWriter(platform::Env& env, const std::string& path);

}  // namespace ravlen::File
