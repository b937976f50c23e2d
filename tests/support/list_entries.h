// A chain of `n` list entries "ENTRY0" ... in a fresh DOS block, for the
// tests of the list box and of the dialog loop around it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "gui/controls.h"
#include "platform/dos.h"

namespace testing_support {

inline trevilon::ListEntry MakeEntries(unsigned n) {
  auto block = platform::dos::AllocateMemory(uint16_t(4 * n));
  EXPECT_TRUE(block.ok);
  trevilon::ListEntry prev, first;
  for (unsigned k = 0; k < n; ++k) {
    trevilon::ListEntry e(uint16_t(block.value + 4 * k), 0);
    e.SetText("ENTRY" + std::to_string(k));
    e.SetPrev(prev);
    e.SetNext(trevilon::ListEntry());
    if (prev) prev.SetNext(e);
    if (!first) first = e;
    prev = e;
  }
  return first;
}

}  // namespace testing_support
