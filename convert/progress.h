// What vodu-convert prints while it works: problems, one line each, and on a terminal a progress
// bar that is redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "convert/report.h"

namespace vodu::convert {

// Minutes and seconds ("0:05", "12:34"), hours too from one hour on ("1:02:03"); seconds are
// rounded up, so a last fraction of a second still reads 0:01.
std::string DurationText(double seconds);

// The progress bar's line for done of total frames after elapsedSeconds, fitted into
// columns - 1 characters (the bar itself shrinks, and goes when there is no room for it), e.g.
//  37/100 [#######             ]  37%  12.3 frames/s  0:05 left
// Once done reaches total the time left gives way to the time taken ("done in 0:08"). A total
// of 0 or less is not known, and one that done has passed was an estimate that fell short: the
// line then holds the count, the rate and the time taken so far ("37 frames  12.3 frames/s
// 0:03"), no bar, percentage or time left.
std::string ProgressLine(std::int32_t done, std::int32_t total, double elapsedSeconds, int columns);

// "vodu-convert: frame-0003.png: not a PNG file"; a damaged frame that was still converted
// reads "vodu-convert: frame-0003.png: warning: ...". Empty for a clean conversion. Control
// characters are escaped as platform::EscapeControls does, here and in Warn.
std::string ProblemText(const FrameOutcome& outcome);

// Prints each problem as it comes and, when asked, keeps a progress bar on the stream's last
// line (carriage return and spaces only, no escape sequences), fitted to the width of the
// terminal on terminalFd at each redraw (80 columns when it has none). total is the number of
// frames expected, 0 when not known; Expect may set it later. Safe to call from several workers
// at once.
class ProgressDisplay final : public ConvertObserver {
public:
  ProgressDisplay(std::FILE* stream, std::int32_t total, bool showBar, int terminalFd);

  void FrameDone(const FrameOutcome& outcome) override;
  void Expect(std::int32_t frames) override;
  // Prints "vodu-convert: " + text on a line of its own.
  void Warn(const std::string& text) override;

  // Draws the bar a last time and ends its line.
  void Finish();

private:
  void DrawBar(std::chrono::steady_clock::time_point now);
  void ClearBar();

  std::mutex mutex_;
  std::FILE* const stream_;
  std::int32_t total_;
  const bool showBar_;
  const int terminalFd_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::int32_t done_ = 0;
  std::size_t barLength_ = 0; // characters of the bar now on the line, 0 when none
};

// The width of the terminal on fd, or 80 when it cannot be told.
int TerminalColumns(int fd);

} // namespace vodu::convert
