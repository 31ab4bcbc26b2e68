// The program's pseudo-random generator: xoshiro256** with a fixed starting state,
// so that a run repeats unless something reseeds it. Values are 53-bit fractions,
// the same on every machine and library version.
#pragma once

#include <cstdint>

namespace ravlen::platform {

class RandomGenerator {
 public:
  RandomGenerator() { Reseed(0.0); }

  // A value r with 0 <= r < 1.
  double Next() {
    return static_cast<double>(NextBits() >> 11) * 0x1.0p-53;
  }
  std::uint64_t NextBits();
  // Sets the state from `seed` alone: equal seeds give equal sequences. -0 counts as 0.
  void Reseed(double seed);

 private:
  std::uint64_t state_[4];
};

}  // namespace ravlen::platform
