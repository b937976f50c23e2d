// The unattended pacing: warp, except once the program has waited for a
// person for a while (polled for input and found none), when it follows the
// wall clock instead of spinning.
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"

using namespace machine;

namespace {

TEST(Pacing, UnattendedWarpsUnlessAPersonIsWaitedFor) {
  Clock clock;
  Pacer pacer(clock, Pacing::kUnattended);
  EXPECT_TRUE(pacer.Warping());
  pacer.SetWaitingForInput(true);
  EXPECT_FALSE(pacer.Warping());
  pacer.SetWaitingForInput(false);
  EXPECT_TRUE(pacer.Warping());
  // The other modes do not care.
  Pacer warp(clock, Pacing::kWarp);
  warp.SetWaitingForInput(true);
  EXPECT_TRUE(warp.Warping());
  Pacer real(clock, Pacing::kReal);
  EXPECT_FALSE(real.Warping());
}

// A program that polls for a key and finds none: its idle passes jump time
// for the first second of the wait (a prompt that sees its disk arrive ends
// within it), then follow the wall clock; a key found starts over.
TEST(Pacing, AnInputWaitIsAPersonsAfterASecond) {
  MachineConfig config;
  config.pacing = Pacing::kUnattended;
  Machine m(config);
  struct Pass {
    Nanos at;
    bool warping;
  };
  std::vector<Pass> passes;
  m.on_idle = [&] {
    if (m.InIdlePass()) passes.push_back({m.clock.Now(), m.pacer.Warping()});
  };
  auto wait_until_paced = [&] {
    const Nanos start = m.clock.Now();
    passes.clear();
    for (int i = 0; i < 100000 && (passes.empty() || passes.back().warping); ++i) {
      platform::Regs r;
      r.ax = 0x0100;  // INT 16h: is a key there?
      m.Int(0x16, r);
      EXPECT_TRUE(r.zero);
    }
    ASSERT_FALSE(passes.empty());
    ASSERT_FALSE(passes.back().warping) << "the wait came to be a person's";
    EXPECT_GT(passes.size(), 10u) << "many passes warped first";
    for (size_t i = 0; i + 1 < passes.size(); ++i) EXPECT_TRUE(passes[i].warping) << i;
    EXPECT_GE(passes.back().at - start, Machine::kPersonWaitAfter);
    EXPECT_LT(passes.back().at - start, Machine::kPersonWaitAfter + 200 * kMillisecond);
  };
  wait_until_paced();
  m.keyboard.Push('a', 0x1E);
  platform::Regs r;
  r.ax = 0x0100;
  m.Int(0x16, r);
  ASSERT_FALSE(r.zero) << "the key is found";
  r.ax = 0x0000;  // and taken
  m.Int(0x16, r);
  wait_until_paced();
  m.on_idle = nullptr;
}

}  // namespace
