// FUZZ_CHECK(cond): a failed invariant in a fuzz target aborts with its
// place and text, so libFuzzer records the input (unlike assert, it stays in
// release builds).
#pragma once
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
