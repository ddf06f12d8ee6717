#include "tests/support/player_rig.h"

#include <utility>

#include "app/controls.h"
#include "app/pacing.h"
#include "app/playback.h"
#include "app/shell.h"
#include "frames/frame_names.h"

namespace vodu::testing {

PlayerRig::PlayerRig(std::unique_ptr<platform::TickSource> ticks) : ticks_(std::move(ticks)) {
  layer_ = std::make_unique<platform::WindowLayer>();
  player_ = std::make_unique<app::Player>(*layer_, *ticks_);
  app::PrepareEngine(*player_);
  opened_ = app::OpenMainWindow(*layer_);
  layer_->SetControlState(app::RateSpin, 25);
}

PlayerRig::PlayerRig(SystemClock) : PlayerRig(std::make_unique<platform::SystemTicks>()) {}

PlayerRig::PlayerRig(std::uint32_t startTick, std::uint32_t step)
    : PlayerRig(std::make_unique<SteppingTicks>(startTick, step)) {
  step_ = step;
  stepping_ = static_cast<SteppingTicks*>(ticks_.get());
  stepping_->onReading = [this](int ordinal) { OnReading(ordinal); };
  player_->save = [this](const std::string& name, const platform::Image& brick) {
    const frames::WriteResult result = save ? save(name, brick) : frames::WriteFrame(name, brick);
    if (!passes.empty()) passes.back().write = result;
    return result.Ok();
  };
}

PlayerRig::~PlayerRig() {
  layer_->CloseWindows();
  player_.reset();
}

void PlayerRig::Play(bool saveTicked) {
  passes.clear();
  layer_->SetControlState(app::SaveCheckBox, saveTicked ? 1 : 0);
  if (stepping_ != nullptr) runStartOrdinal_ = stepping_->Reads();
  app::RunPlayback(*player_);
}

// Reading 0 of a run is its start; then 2f + 1 is frame f's start tick and 2f + 2 its one wait
// reading. The run's end reading also falls on an odd ordinal, after the probe that found no
// frame, so a load point is told apart by the frame being there, as the probe just saw it.
void PlayerRig::OnReading(int ordinal) {
  const int k = ordinal - runStartOrdinal_;
  if (k <= 0) return;
  const auto frame = std::int32_t((k - 1) / 2);
  if (k % 2 == 1) {
    if (beforeLoad && frames::FramePresent(frames::SourceFrameName(frame))) beforeLoad(frame);
    return;
  }
  const platform::ImageSlots& slots = player_->slots;
  PassRecord record{frame,
                    slots.source.Width(),
                    slots.source.Height(),
                    player_->picture->MosaicWidth(),
                    player_->picture->MosaicHeight(),
                    slots.brick.ByteSize(),
                    std::nullopt,
                    {}};
  if (recordPictures) record.shown = ShownPicture();
  passes.push_back(std::move(record));
  if (beforeSave) beforeSave(frame);
}

QImage PlayerRig::ShownPicture() const {
  QWidget* window = MainWindowWidget();
  if (!window) return {};
  const QImage all = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  return all.copy(app::PictureLeft, 0, all.width() - app::PictureLeft, all.height());
}

std::string PlayerRig::FramesLabelText() const {
  const QWidget* label = MainWindowControl(app::FramesLabel);
  return label ? label->property("text").toString().toStdString() : std::string();
}

std::string PlayerRig::ReportOfFrames(std::int32_t frames) const {
  return app::RateReportText(std::uint32_t(2 * frames + 1) * step_, frames + 1);
}

} // namespace vodu::testing
