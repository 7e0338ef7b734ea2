// Unsigned counts that stop at the top of their range instead of wrapping:
// sizes estimated from input, which may describe more than fits.
#pragma once

#include <cstdint>

namespace tessik_core {

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace tessik_core
