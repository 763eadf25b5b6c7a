// What the code asks of the compiler beyond the language: a procedure kept
// out of line (its return address names its caller in the failure report)
// and one always inlined (taken for every line of a log).
#pragma once

#if defined(_MSC_VER)
#define TARNWICK_NOINLINE __declspec(noinline)
#define TARNWICK_INLINE __forceinline
#else
#define TARNWICK_NOINLINE __attribute__((noinline))
#define TARNWICK_INLINE inline __attribute__((always_inline))
#endif
