// The figures of a transfer that the terminal and X11 presenters show beside the program's own
// byte count: the total when it is known ("1310720 of 8388608 bytes"), the rate over the last
// few seconds and the time left. They are looked at when a presenter paints, at a bounded rate,
// never once per block.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/plat.h"

namespace plat {

// TransferFigures and ShowTransferFigures are the program's side of it, in plat.h.

// That control (0 when there is none) and the figures now (nothing under way when none).
HWND FiguresControl();
TransferFigures CurrentFigures();

// The figures as a person reads them, from the looks a presenter takes as it paints. The rate
// is what moved over the last RATE_WINDOW_MS (from the first second of a transfer on); it and
// the time left change once a second, so that they can be read.
class RateMeter {
 public:
  static constexpr int64_t RATE_WINDOW_MS = 5000;
  static constexpr int64_t REFRESH_MS = 1000;

  // A look at the figures at this time of the pump clock.
  void Look(const TransferFigures& figures, int64_t nowMs);
  // The line to show, in forms from the fullest to the shortest, for the presenter to take the
  // first that fits its room; none while no transfer is under way.
  //   "1310720 of 8388608 bytes, 640 KiB/s, 11 s left", "of 8388608 bytes, 640 KiB/s, 11 s left",
  //   "640 KiB/s, 11 s left", "11 s left"
  const std::vector<std::string>& Forms() const { return forms_; }
  // When the next look is due although nothing else changed (-1: none): a transfer that
  // stalls must come to say so.
  int64_t NextLookMs() const;

 private:
  struct Sample {
    int64_t ms;
    uint64_t count;
  };
  void Refresh(const TransferFigures& figures, int64_t nowMs);

  std::deque<Sample> samples_;  // oldest first, one at or before the window's start
  bool underWay_ = false;
  int64_t startMs_ = 0;        // when this transfer was first seen under way
  int64_t refreshedMs_ = 0;    // when the rate was last worked out
  std::string rate_;           // "640 KiB/s", "stalled", or "" while it is not known yet
  std::string left_;           // "11 s left", or ""
  std::vector<std::string> forms_;
};

// "512 B/s", "3.4 KiB/s", "640 KiB/s", "12 MiB/s"; "11 s left", "3 min 5 s left",
// "2 h 10 min left".
std::string RateText(double bytesPerSecond);
std::string TimeLeftText(uint64_t seconds);

}  // namespace plat
