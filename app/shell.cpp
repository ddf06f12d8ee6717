/*
 * Builds the player's engine, opens the window, turns its events into folder choices and playback
 * runs, and takes everything down again. RunShell keeps the one Player on its stack and passes it
 * through these stages, while the window and the ticks stay the caller's. The engine is ready
 * before the window opens, so the first click can already start a run. The two buttons meet only
 * in the process's current directory: one sets it, and playback looks for its frames there.
 */
#include "app/shell.h"

#include "app/controls.h"
#include "engine/engine_start.h"
#include "platform/files.h"

namespace vodu::app {
namespace {

inline constexpr int BrickImageSide = 1024; // pixels, until the first frame sets its size

void CreateButton(platform::WindowLayer& window, int number, const ControlBox& box,
                  const char* text) {
  window.CreateButton(number, box.left, box.top, box.width, box.height, text);
}

void CreateLabel(platform::WindowLayer& window, int number, const ControlBox& box,
                 const char* text) {
  window.CreateLabel(number, box.left, box.top, box.width, box.height, text);
}

// The picture goes before the slots and the renderer, because it was built over both.
void ShutDown(Player& player) {
  player.window.CloseWindows();
  player.picture.reset();
  player.slots.source.Release();
  player.slots.brick.Release();
  player.renderer.reset();
}

} // namespace

void PrepareEngine(Player& player) {
  // The template always decodes while memory lasts; without a shade table the renderer paints
  // with all-zero shades, as the player has no way to report the failure.
  engine::Engine engine;
  engine::StartEngine(player.slots.source, engine);
  player.shades = engine.shades;
  // Either branch leaves a renderer behind, which the dereference for the picture below relies on.
  // The fallback takes player.shades, so those are copied first.
  player.renderer = engine.renderer ? std::move(engine.renderer)
                                    : std::make_unique<mosaic::Renderer>(player.shades);
  player.slots.brick.Create(BrickImageSide, BrickImageSide, 32);
  player.picture = std::make_unique<engine::ConvertedPicture>(player.slots, *player.renderer);
}

bool OpenMainWindow(platform::WindowLayer& window) {
  if (!window.OpenWindow(MainWindowNumber, MainClientWidth, MainClientHeight, MainWindowTitle)) {
    return false;
  }
  CreateButton(window, PathButton, PathButtonBox, PathText);
  CreateButton(window, PlayButton, PlayButtonBox, PlayText);
  const ControlBox& save = SaveCheckBoxBox;
  window.CreateCheckBox(SaveCheckBox, save.left, save.top, save.width, save.height, SaveText);
  CreateLabel(window, RateLabel, RateLabelBox, RateText);
  const ControlBox& rate = RateSpinBox;
  // A lowest rate of 1 keeps the divisor in playback's 1000 / rate from being 0; the range gives
  // frame periods from 1000 ms down to 40 ms.
  window.CreateSpinBox(RateSpin, rate.left, rate.top, rate.width, rate.height, SlowestRate,
                       FastestRate);
  window.SetControlState(RateSpin, RateAtStart);
  CreateLabel(window, FramesLabel, FramesLabelBox, FramesText);
  return true;
}

void ChooseFrameFolder(platform::WindowLayer& window) {
  const std::string chosen = window.ChooseFolder(FolderInstruction, platform::CurrentDirectory());
  platform::SetCurrentDirectory(chosen);
}

void RunEventLoop(Player& player, const PlayFn& play) {
  for (;;) {
    const int code = player.window.WaitEvent();
    if (code == platform::ControlEvent && player.window.EventControl() == PathButton) {
      ChooseFrameFolder(player.window);
    }
    if (code == platform::ControlEvent && player.window.EventControl() == PlayButton) {
      // Runs inside the loop, so the next event is waited for only after the whole run has
      // returned.
      play(player);
    }
    if (code == platform::CloseRequest) return;
  }
}

int RunShell(platform::WindowLayer& window, platform::TickSource& ticks, const PlayFn& play) {
  // libpng needs no global set-up for decoding or encoding.
  Player player(window, ticks);
  PrepareEngine(player);
  if (OpenMainWindow(window)) RunEventLoop(player, play);
  ShutDown(player);
  return 0;
}

} // namespace vodu::app
