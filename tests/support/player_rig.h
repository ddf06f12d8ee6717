// The player as the program starts it, on the offscreen platform, with a tick counter the test
// drives and hooks at two points of every pass of the real RunPlayback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "app/player.h"
#include "frames/png_writer.h"
#include "platform/qt/window_layer.h"
#include "tests/support/main_window.h"
#include "tests/support/stepping_ticks.h"

namespace vodu::testing {

// What a present frame left behind, seen right before its save decision.
struct PassRecord {
  std::int32_t frame = 0;
  int sourceWidth = 0, sourceHeight = 0;    // 0 x 0: the load left the source image empty
  int mosaicWidth = 0, mosaicHeight = 0;    // of the picture shown, which a save writes
  std::size_t brickBytes = 0;               // the brick slot's pixel memory: a mosaic rendered
  std::optional<frames::WriteResult> write; // empty while the pass saved nothing
  QImage shown; // the picture area as it was on screen, while recordPictures is set
};

// Writes the brick image under name with the result the test wants to see; the default is the
// program's writer.
using RecordedSave =
    std::function<frames::WriteResult(const std::string& name, const platform::Image& brick)>;

// Picks the rig that runs on the machine's own clock.
struct SystemClock {};

class PlayerRig {
public:
  // Opens the main window at 25 frames a second; Opened() is false without a QApplication. The
  // counter starts at startTick and moves on by step ms a reading; with a step of 40 ms or more
  // every pacing wait ends at its first reading, so each present frame takes exactly two readings:
  // its start tick, read right before its load, and the wait's, right before its save. The hooks
  // rely on that.
  explicit PlayerRig(std::uint32_t startTick = 40, std::uint32_t step = 40);
  // The player exactly as the program runs it: the real tick counter, so the pacing waits take
  // real time, and the program's own save. No hook runs and no pass is recorded; Ticks() must
  // not be called.
  explicit PlayerRig(SystemClock);
  ~PlayerRig();

  // Ticks or clears SaveCheckBox, then runs the real RunPlayback over the current directory.
  void Play(bool save);

  // The label after a run, and the one a run over frames present frames reports when every
  // frame takes two readings.
  std::string FramesLabelText() const;
  // The picture area of the window as it is on screen now.
  QImage ShownPicture() const;
  std::string ReportOfFrames(std::int32_t frames) const;

  bool Opened() const { return opened_; }
  platform::WindowLayer& Layer() { return *layer_; }
  SteppingTicks& Ticks() { return *stepping_; }
  app::Player& Player() { return *player_; }

  std::function<void(std::int32_t frame)> beforeLoad; // after the probe found the frame
  std::function<void(std::int32_t frame)> beforeSave; // after the frame was rendered and shown
  RecordedSave save;                                  // under every save of the run
  bool recordPictures = false;                        // fill PassRecord::shown
  std::vector<PassRecord> passes;                     // of the latest run, one a present frame

private:
  explicit PlayerRig(std::unique_ptr<platform::TickSource> ticks);
  void OnReading(int ordinal);

  std::unique_ptr<platform::WindowLayer> layer_;
  std::unique_ptr<platform::TickSource> ticks_;
  SteppingTicks* stepping_ = nullptr; // ticks_, when the test drives it
  std::unique_ptr<app::Player> player_;
  std::uint32_t step_ = 0;
  bool opened_ = false;
  int runStartOrdinal_ = 0;
};

} // namespace vodu::testing
