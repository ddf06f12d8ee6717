/*
 * Turns a conversion's progress into text on a stream: one line per problem and, if asked for, a
 * bar redrawn over itself. The free functions build strings from plain numbers, while
 * ProgressDisplay holds the counts, the start time and the stream. Its public methods take one
 * mutex for the counts and the printing, so lines from several workers do not mix. A message first
 * blanks the bar, is printed in its place, and the bar is then drawn again below it.
 */
#include "convert/progress.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>

#include "platform/text.h"

namespace vodu::convert {
namespace {

constexpr auto RedrawInterval = std::chrono::milliseconds(100); // at most ten redraws a second
constexpr int MinBarCells = 10;
constexpr int MaxBarCells = 40;

std::string Format(const char* pattern, auto... values) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, pattern, values...);
  // snprintf returns the length the whole text would have had, or a negative value on error; the
  // clamp keeps the string within what the buffer holds, at most 63 characters.
  return std::string(buffer, std::size_t(std::clamp(n, 0, int(sizeof buffer) - 1)));
}

} // namespace

std::string DurationText(double seconds) {
  // Written as a negation so that NaN, which fails every comparison, becomes 0 as negative values
  // do.
  if (!(seconds >= 0)) seconds = 0;
  // Tested before the conversion to long, which is undefined for infinity or a value out of range.
  if (seconds > 99.0 * 3600) return "99:59:59+";
  const long total = long(std::ceil(seconds));
  const long hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
  if (hours > 0) return Format("%ld:%02ld:%02ld", hours, minutes, secs);
  return Format("%ld:%02ld", minutes, secs);
}

std::string ProgressLine(std::int32_t done, std::int32_t total, double elapsedSeconds,
                         int columns) {
  if (total <= 0 || done > total) { // an estimate that fell short is no longer one
    done = std::max(done, 0);
    std::string rate = "--.- frames/s";
    if (done > 0 && elapsedSeconds > 0) rate = Format("%.1f frames/s", done / elapsedSeconds);
    const std::string line = Format("%d %s  ", int(done), done == 1 ? "frame" : "frames") + rate +
                             "  " + DurationText(elapsedSeconds);
    // One column stays free so that the line does not wrap: a carriage return goes back only to
    // the start of the current row.
    return line.substr(0, std::size_t(std::max(columns - 1, 0)));
  }
  done = std::clamp(done, 0, total);
  const int digits = int(std::to_string(total).size());
  const std::string count = Format("%*d/%d", digits, int(done), int(total));
  // Widened before multiplying, as done * 100 can overflow 32 bits. The division rounds down, so
  // 299 of 300 reads 99% and 100% appears only at the end.
  const std::string percent = Format("%3d%%", int(std::int64_t(done) * 100 / total));

  std::string rate = "--.- frames/s";
  std::string time = "--:-- left";
  if (done > 0 && elapsedSeconds > 0) {
    const double framesPerSecond = done / elapsedSeconds;
    rate = Format("%.1f frames/s", framesPerSecond);
    time = DurationText((total - done) / framesPerSecond) + " left";
  }
  if (done == total) time = "done in " + DurationText(elapsedSeconds);

  const std::string tail = " " + percent + "  " + rate + "  " + time;
  // With 80 columns and the tail 31 characters after " 37/100", room is 79 - 38 - 3 = 38 cells, of
  // which 37 * 38 / 100 = 14 are filled.
  const int room = columns - 1 - int(count.size() + tail.size()) - 3; // " [" and "]"
  if (room < MinBarCells) return count + tail;
  const int cells = std::min(room, MaxBarCells);
  const int filled = int(std::int64_t(done) * cells / total);
  return count + " [" + std::string(std::size_t(filled), '#') +
         std::string(std::size_t(cells - filled), ' ') + "]" + tail;
}

std::string ProblemText(const FrameOutcome& outcome) {
  switch (outcome.status) {
  case FrameStatus::Converted:
  case FrameStatus::Kept: return {};
  case FrameStatus::ConvertedDamaged:
    return platform::EscapeControls("vodu-convert: " + outcome.fileName + ": warning: " +
                                    outcome.reason + "; converted from the rows before the damage");
  case FrameStatus::Failed:
    return platform::EscapeControls("vodu-convert: " + outcome.fileName + ": " + outcome.reason);
  }
  return {};
}

ProgressDisplay::ProgressDisplay(std::FILE* stream, std::int32_t total, bool showBar,
                                 int terminalFd)
    : stream_(stream), total_(total), showBar_(showBar), terminalFd_(terminalFd),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {
  if (showBar_) DrawBar(start_);
}

void ProgressDisplay::FrameDone(const FrameOutcome& outcome) {
  const std::string problem = ProblemText(outcome);
  std::lock_guard lock(mutex_);
  ++done_;
  const auto now = std::chrono::steady_clock::now();
  if (!problem.empty()) {
    ClearBar();
    std::fprintf(stream_, "%s\n", problem.c_str());
  }
  // A bar just blanked for a problem, or the last frame, is drawn without waiting for the
  // interval.
  if (showBar_ && (barLength_ == 0 || now - lastDraw_ >= RedrawInterval || done_ == total_))
    DrawBar(now);
  std::fflush(stream_);
}

void ProgressDisplay::Expect(std::int32_t frames) {
  std::lock_guard lock(mutex_);
  total_ = frames;
  if (showBar_) DrawBar(std::chrono::steady_clock::now());
  std::fflush(stream_);
}

void ProgressDisplay::Warn(const std::string& text) {
  std::lock_guard lock(mutex_);
  ClearBar();
  std::fprintf(stream_, "vodu-convert: %s\n", platform::EscapeControls(text).c_str());
  if (showBar_) DrawBar(std::chrono::steady_clock::now());
  std::fflush(stream_);
}

void ProgressDisplay::Finish() {
  std::lock_guard lock(mutex_);
  if (!showBar_) return;
  DrawBar(std::chrono::steady_clock::now());
  std::fputc('\n', stream_);
  // The finished bar stays on its own line; with the length at 0, a later ClearBar does not write
  // blanks over the new one.
  barLength_ = 0;
  std::fflush(stream_);
}

// Callers hold mutex_, except the constructor, whose object no other thread has yet.
void ProgressDisplay::DrawBar(std::chrono::steady_clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string line = ProgressLine(done_, total_, elapsed, TerminalColumns(terminalFd_));
  const std::size_t length = line.size();
  if (length < barLength_) line.append(barLength_ - length, ' '); // cover a longer old line
  std::fprintf(stream_, "\r%s", line.c_str());
  // The length without the padding, since the spaces have already wiped the older line's end.
  barLength_ = length;
  lastDraw_ = now;
}

void ProgressDisplay::ClearBar() {
  if (barLength_ == 0) return;
  std::fprintf(stream_, "\r%s\r", std::string(barLength_, ' ').c_str());
  barLength_ = 0;
}

int TerminalColumns(int fd) {
  struct winsize size {};
  // A terminal may report a width of 0 when its size was not set, so that counts as unknown.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

} // namespace vodu::convert
