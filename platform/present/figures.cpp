// The figures of a transfer beside the program's byte count: where they come from, and the rate
// and time left worked out from the looks the presenters take as they paint.
#include "platform/present/figures.h"

#include <cmath>
#include <cstdio>

namespace plat {
namespace {

HWND figuresControl = 0;
FiguresSource figuresSource;

// A look closer than this to the one before it adds no sample of its own: the samples of a
// window stay few whatever the painting rate.
constexpr int64_t SAMPLE_GAP_MS = 100;

std::string Joined(const std::vector<std::string>& parts) {
  std::string line;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!line.empty()) line += ", ";
    line += part;
  }
  return line;
}

}  // namespace

void ShowTransferFigures(HWND countControl, FiguresSource source) {
  static bool forgotten = false;  // a test's reset forgets them, as a new process has none
  if (!forgotten) {
    forgotten = true;
    AddResetHook([] {
      figuresControl = 0;
      figuresSource = nullptr;
    });
  }
  figuresControl = countControl;
  figuresSource = std::move(source);
}

HWND FiguresControl() { return figuresSource ? figuresControl : 0; }

TransferFigures CurrentFigures() { return figuresSource ? figuresSource() : TransferFigures{}; }

std::string RateText(double bytesPerSecond) {
  static const char* const UNITS[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
  size_t unit = 0;
  double value = bytesPerSecond < 0 ? 0 : bytesPerSecond;
  while (value >= 1024.0 && unit + 1 < sizeof UNITS / sizeof UNITS[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // Under 10 with a decimal, in the larger units: "3.4 KiB/s" says more than "3 KiB/s".
  if (unit > 0 && value < 9.95) {
    std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s", std::floor(value + 0.5), UNITS[unit]);
  }
  return text;
}

std::string TimeLeftText(uint64_t seconds) {
  char text[48];
  unsigned long long s = seconds;
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llu s left", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%llu min %llu s left", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu h %llu min left", s / 3600, (s % 3600) / 60);
  }
  return text;
}

void RateMeter::Look(const TransferFigures& figures, int64_t nowMs) {
  if (!figures.underWay) {
    underWay_ = false;
    samples_.clear();
    rate_.clear();
    left_.clear();
    forms_.clear();
    return;
  }
  // A transfer that has just begun, or a count that went back (the next transfer, between two
  // looks), starts afresh.
  if (!underWay_ || (!samples_.empty() && figures.count < samples_.back().count)) {
    samples_.clear();
    startMs_ = nowMs;
    refreshedMs_ = nowMs;
    rate_.clear();
    left_.clear();
  }
  underWay_ = true;
  if (samples_.empty() || nowMs >= samples_.back().ms + SAMPLE_GAP_MS) {
    samples_.push_back({nowMs, figures.count});
  } else {
    samples_.back() = {nowMs, figures.count};
  }
  while (samples_.size() >= 2 && samples_[1].ms <= nowMs - RATE_WINDOW_MS) samples_.pop_front();
  if (nowMs - refreshedMs_ >= REFRESH_MS) Refresh(figures, nowMs);

  forms_.clear();
  if (figures.total > 0) {
    std::string total = std::to_string(figures.total) + " bytes";
    forms_.push_back(Joined({std::to_string(figures.count) + " of " + total, rate_, left_}));
    forms_.push_back(Joined({"of " + total, rate_, left_}));
  }
  if (!rate_.empty()) forms_.push_back(Joined({rate_, left_}));
  if (!left_.empty()) forms_.push_back(left_);
}

// The rate from the oldest sample of the window up to now: a transfer that has stopped moving
// falls to nothing within the window, and says it has stalled.
void RateMeter::Refresh(const TransferFigures& figures, int64_t nowMs) {
  refreshedMs_ = nowMs;
  const Sample& oldest = samples_.front();
  int64_t span = nowMs - oldest.ms;
  if (span <= 0) return;
  uint64_t moved = figures.count - oldest.count;
  left_.clear();
  if (moved == 0) {
    rate_ = "stalled";
    return;
  }
  double rate = static_cast<double>(moved) * 1000.0 / static_cast<double>(span);
  rate_ = RateText(rate);
  if (figures.total > figures.count) {
    left_ = TimeLeftText(static_cast<uint64_t>(std::ceil(static_cast<double>(figures.total - figures.count) / rate)));
  }
}

int64_t RateMeter::NextLookMs() const { return underWay_ ? refreshedMs_ + REFRESH_MS : -1; }

}  // namespace plat
