/*
 * Implements one xoshiro256** step and fills the four state words from a double seed through
 * SplitMix64.
 */
#include "platform/random_generator.h"

#include <cstring>

namespace ravlen::platform {
namespace {

std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::uint64_t SplitMix64(std::uint64_t* x) {
  std::uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t RandomGenerator::NextBits() {
  // The result comes from state_[1] before the state moves on, so the first call after Reseed
  // already depends on the seed.
  const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = Rotl(state_[3], 45);
  return result;
}

void RandomGenerator::Reseed(double seed) {
  // -0.0 == 0.0 is true, so this swaps -0 for +0, whose bits differ.
  if (seed == 0.0) seed = 0.0;  // -0 and +0 seed alike
  std::uint64_t bits;
  // The seed's bit pattern, not a converted value, starts SplitMix64.
  std::memcpy(&bits, &seed, sizeof bits);
  // SplitMix64 never gives four zero words, the one state xoshiro must avoid.
  for (std::uint64_t& word : state_) word = SplitMix64(&bits);
}

}  // namespace ravlen::platform
