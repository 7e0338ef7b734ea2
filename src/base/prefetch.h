// A hint to the cache: the line holding `p` is wanted soon. Loops that read
// big tables in an order of their own ask a few steps ahead.
#pragma once

namespace tessik_core {

inline void prefetch(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace tessik_core
