// The figures beside a transfer's count: the rate over the last seconds, the time left, and
// the forms of the line from the fullest to the shortest, from looks on a clock of the test's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/present/figures.h"

namespace {

using plat::RateMeter;
using plat::TransferFigures;

TEST(Figures, RatesAndTimesReadAsAPersonReadsThem) {
  const std::pair<double, const char*> rates[] = {
      {0, "0 B/s"}, {512, "512 B/s"}, {1023.4, "1023 B/s"}, {1024, "1.0 KiB/s"}, {3481.6, "3.4 KiB/s"},
      {10189, "10 KiB/s"}, {655360, "640 KiB/s"}, {12.5 * 1024 * 1024, "13 MiB/s"}, {3.0 * 1024 * 1024 * 1024, "3.0 GiB/s"},
  };
  for (auto [rate, text] : rates) EXPECT_EQ(plat::RateText(rate), text) << rate;
  const std::pair<uint64_t, const char*> times[] = {
      {0, "0 s left"}, {11, "11 s left"}, {59, "59 s left"}, {60, "1 min 0 s left"}, {185, "3 min 5 s left"},
      {3599, "59 min 59 s left"}, {7800, "2 h 10 min left"}, {400000, "111 h 6 min left"},
  };
  for (auto [seconds, text] : times) EXPECT_EQ(plat::TimeLeftText(seconds), text) << seconds;
}

// Looks every 250 ms at a transfer that moves 64 KiB a second; what the line says then.
struct Step {
  int64_t ms;
  TransferFigures figures;
  std::vector<std::string> forms;
};

void Walk(const std::vector<Step>& steps) {
  RateMeter meter;
  for (const Step& s : steps) {
    meter.Look(s.figures, s.ms);
    EXPECT_EQ(meter.Forms(), s.forms) << "at " << s.ms << " ms";
  }
}

TEST(Figures, TheLineFollowsTheTransfer) {
  constexpr uint64_t TOTAL = 1024 * 1024;
  Walk({
      // Before the first second, the share of the whole alone.
      {0, {true, 0, TOTAL}, {"0 of 1048576 bytes", "of 1048576 bytes"}},
      {500, {true, 32768, TOTAL}, {"32768 of 1048576 bytes", "of 1048576 bytes"}},
      // Then the rate and the time left, worked out once a second.
      {1000, {true, 65536, TOTAL},
       {"65536 of 1048576 bytes, 64 KiB/s, 15 s left", "of 1048576 bytes, 64 KiB/s, 15 s left", "64 KiB/s, 15 s left",
        "15 s left"}},
      {1500, {true, 98304, TOTAL},
       {"98304 of 1048576 bytes, 64 KiB/s, 15 s left", "of 1048576 bytes, 64 KiB/s, 15 s left", "64 KiB/s, 15 s left",
        "15 s left"}},
      {2000, {true, 131072, TOTAL},
       {"131072 of 1048576 bytes, 64 KiB/s, 14 s left", "of 1048576 bytes, 64 KiB/s, 14 s left",
        "64 KiB/s, 14 s left", "14 s left"}},
      // It stops moving: the rate falls over the window and then says so.
      {4000, {true, 131072, TOTAL},
       {"131072 of 1048576 bytes, 32 KiB/s, 28 s left", "of 1048576 bytes, 32 KiB/s, 28 s left",
        "32 KiB/s, 28 s left", "28 s left"}},
      {8000, {true, 131072, TOTAL}, {"131072 of 1048576 bytes, stalled", "of 1048576 bytes, stalled", "stalled"}},
      // The transfer ends: nothing is shown.
      {8500, {false, 131072, TOTAL}, {}},
      // The next, whose size is not known: the rate alone, from its own first second on.
      {9000, {true, 0, 0}, {}},
      {10000, {true, 2048, 0}, {"2.0 KiB/s"}},
      // One longer than announced (a file that grew) has no time left.
      {11000, {true, 4096, 3000}, {"4096 of 3000 bytes, 2.0 KiB/s", "of 3000 bytes, 2.0 KiB/s", "2.0 KiB/s"}},
  });
}

// A look is due once a second while a transfer is under way, so that a stall comes to show.
TEST(Figures, ALookIsDueOnceASecondWhileATransferIsUnderWay) {
  RateMeter meter;
  EXPECT_EQ(meter.NextLookMs(), -1);
  meter.Look({true, 0, 100}, 5000);
  EXPECT_EQ(meter.NextLookMs(), 6000);
  meter.Look({true, 10, 100}, 5300);
  EXPECT_EQ(meter.NextLookMs(), 6000);
  meter.Look({true, 20, 100}, 6100);
  EXPECT_EQ(meter.NextLookMs(), 7100);
  meter.Look({false, 20, 100}, 6200);
  EXPECT_EQ(meter.NextLookMs(), -1);
}

}  // namespace
