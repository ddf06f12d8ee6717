#include "app/playback.h"

#include "app/controls.h"
#include "app/pacing.h"
#include "engine/frame_step.h"
#include "frames/frame_names.h"
#include "frames/png_writer.h"
#include "platform/qt/window_layer.h"

namespace vodu::app {
namespace {

// The state of one run, set afresh by every run.
struct PlaybackState {
  std::int32_t playing = 1;
  std::int32_t frameNumber = 0; // the pass, and the number in both file names of that pass
  float framePeriod = 0;        // milliseconds, fixed at the start of the run
  std::uint32_t runStartTick = 0;
  std::uint32_t frameStartTick = 0;
  bool sweptStaleSaves = false; // temporary files of killed saves removed before the first save
};

} // namespace

void ShowFrame(Player& player) {
  platform::WindowLayer& window = player.window;
  const int height = window.ClientHeight();
  const int width = window.ClientWidth();
  engine::ConvertedPicture& picture = *player.picture;
  window.DrawPicture([&picture](std::uint8_t* destination, std::ptrdiff_t pitch, int w,
                                int h) { return picture.Paint(destination, pitch, w, h); },
                     PictureLeft, 0, width - PictureLeft, height);
}

void DrainEvents(platform::WindowLayer& window) {
  while (window.PollEvent() != platform::NoEvent) {
  }
}

void RunPlayback(Player& player) {
  PlaybackState state;
  state.framePeriod = FramePeriodFor(player.window.ControlState(RateSpin));
  const int waitThreshold = WaitThresholdFor(state.framePeriod);
  state.runStartTick = player.ticks.Now();

  while (state.playing != 0) {
    const std::string sourceName = frames::SourceFrameName(state.frameNumber);
    if (frames::FramePresent(sourceName)) {
      state.frameStartTick = player.ticks.Now();
      // The box changes only in the drains, so this is what the save decision will read: the
      // whole mosaic is rendered only for a frame that is saved.
      const bool saving = player.window.ControlState(SaveCheckBox) != 0;
      engine::ReadAndConvert(sourceName, player.slots, *player.picture, saving);
      ShowFrame(player);
      WaitOutFrame(player.ticks, state.frameStartTick, waitThreshold);
      if (player.window.ControlState(SaveCheckBox) != 0) {
        if (!state.sweptStaleSaves) {
          frames::RemoveStaleSaves(".");
          state.sweptStaleSaves = true;
        }
        player.save(frames::OutputFrameName(state.frameNumber), player.picture->Mosaic());
      }
      // The pass count must stay a signed 32-bit number: a sequence this long ends here.
      if (state.frameNumber == frames::LastFrameNumber) state.playing = 0;
    } else {
      state.playing = 0;
    }
    DrainEvents(player.window);
    ++state.frameNumber;
  }

  const std::uint32_t elapsed = player.ticks.Now() - state.runStartTick;
  player.window.SetControlText(FramesLabel, RateReportText(elapsed, state.frameNumber));
}

} // namespace vodu::app
