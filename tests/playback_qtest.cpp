// The playback loop in the real window on the offscreen platform, over folders of small frames
// that the tests write themselves, with a tick counter the tests drive.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "app/controls.h"
#include "app/playback.h"
#include "app/player.h"
#include "app/shell.h"
#include "engine/engine_start.h"
#include "engine/frame_step.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/offscreen_app.h"
#include "tests/support/player_rig.h"
#include "tests/support/png_fixture.h"
#include "tests/support/stepping_ticks.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace vodu;

namespace {

using testing::MainWindowControl;
using testing::MainWindowWidget;

// One colour per frame, frame number k of width x height.
void WriteFrame(int number, int width, int height, std::array<std::uint8_t, 3> rgb) {
  testing::PngPicture picture;
  picture.width = width;
  picture.height = height;
  for (int k = 0; k < width * height; ++k)
    picture.samples.insert(picture.samples.end(), rgb.begin(), rgb.end());
  QVERIFY(testing::WriteFileBytes(frames::SourceFrameName(number), testing::EncodePng(picture)));
}

// The mosaic that the engine makes of the source frame called name.
bool RenderedMosaic(const std::string& name, platform::Image& mosaic) {
  platform::ImageSlots slots;
  engine::Engine engine;
  if (!engine::StartEngine(slots.source, engine)) return false;
  const engine::FrameStep step = engine::ReadAndRender(name, slots, *engine.renderer);
  mosaic = std::move(slots.brick);
  return frames::Succeeded(step.read.result) && step.render == mosaic::RenderResult::Rendered;
}

bool SameImage(const platform::Image& a, const platform::Image& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitsPerPixel() != b.BitsPerPixel())
    return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Row(y), b.Row(y), std::size_t(a.Width()) * 4) != 0) return false;
  return true;
}

} // namespace

class PlaybackTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init();
  void cleanup();

  void savesEveryFrameUnderItsNumber();
  void reportOfARunWithoutFrames_data();
  void reportOfARunWithoutFrames();
  void gapEndsTheRun();
  void saveTickedDuringAPassCountsFromTheNext();
  void clicksAndCloseDuringARunAreLost();
  void narrowWindowDrawsNothingButSavesAndCounts();
  void equalSizeIsCopiedPixelForPixel();
  void eachFrameIsShownBeforeItsWaitEnds();

private:
  void Start(std::uint32_t step);

  QString FramesLabelText() const { return QString::fromStdString(rig_->FramesLabelText()); }

  std::unique_ptr<testing::TempCurrentFolder> folder_;
  std::unique_ptr<testing::PlayerRig> rig_;
};

void PlaybackTest::init() {
  folder_ = std::make_unique<testing::TempCurrentFolder>();
  QVERIFY(folder_->Entered());
}

void PlaybackTest::cleanup() {
  rig_.reset();
  folder_.reset();
}

// The program's start-up, up to the open main window at 25 frames a second, with a counter
// stepping by step ms from just below 2^31, so runs cross it.
void PlaybackTest::Start(std::uint32_t step) {
  rig_ = std::make_unique<testing::PlayerRig>(0x7FFFFF00u, step);
  QVERIFY(rig_->Opened());
}

void PlaybackTest::savesEveryFrameUnderItsNumber() {
  WriteFrame(0, 3, 2, {255, 0, 0});
  WriteFrame(1, 3, 2, {80, 200, 255});
  WriteFrame(2, 1, 1, {0, 0, 0}); // a size change in the middle of the run
  Start(40); // every reading 40 ms on: each frame is held for exactly its 40 ms at 25 fps
  rig_->Play(true);

  for (int k = 0; k < 3; ++k) {
    platform::Image saved, expected;
    QVERIFY(frames::LoadFrame(frames::OutputFrameName(k), saved));
    QVERIFY(RenderedMosaic(frames::SourceFrameName(k), expected));
    QCOMPARE(saved.BitsPerPixel(), 32);
    QVERIFY2(SameImage(saved, expected), frames::OutputFrameName(k).c_str());
  }
  QVERIFY(!fs::exists(frames::OutputFrameName(3)));
  // Readings: start, then a frame start and one wait reading per frame, then the end: 280 ms
  // over 4 passes (the last found no frame) is 70 ms a pass.
  QCOMPARE(FramesLabelText(), QStringLiteral("Frames:14.3"));
}

void PlaybackTest::reportOfARunWithoutFrames_data() {
  QTest::addColumn<uint>("step");
  QTest::addColumn<QString>("text");
  QTest::newRow("within one tick") << 0u << "Frames:+Infinity";
  QTest::newRow("16 ms") << 16u << "Frames:62.5";
}

void PlaybackTest::reportOfARunWithoutFrames() {
  QFETCH(uint, step);
  QFETCH(QString, text);
  Start(step);
  rig_->Play(false);
  QCOMPARE(FramesLabelText(), text);
}

void PlaybackTest::gapEndsTheRun() {
  WriteFrame(0, 2, 2, {10, 20, 30});
  WriteFrame(1, 2, 2, {10, 20, 30});
  WriteFrame(3, 2, 2, {10, 20, 30});
  Start(40);
  rig_->Play(true);
  QVERIFY(fs::exists("frame-vodu-0000.png"));
  QVERIFY(fs::exists("frame-vodu-0001.png"));
  QVERIFY(!fs::exists("frame-vodu-0003.png"));
  QCOMPARE(FramesLabelText(), QStringLiteral("Frames:15.0")); // 200 ms over 3 passes
}

void PlaybackTest::saveTickedDuringAPassCountsFromTheNext() {
  for (int k = 0; k < 3; ++k)
    WriteFrame(k, 2, 2, {200, 100, 50});
  Start(40);
  // A click made while pass 0 is being processed is dispatched only in pass 0's drain, after its
  // save decision.
  QMetaObject::invokeMethod(MainWindowControl<QCheckBox>(app::SaveCheckBox), "click",
                            Qt::QueuedConnection);
  rig_->Play(false);
  QVERIFY(!fs::exists("frame-vodu-0000.png"));
  QVERIFY(fs::exists("frame-vodu-0001.png"));
  QVERIFY(fs::exists("frame-vodu-0002.png"));
  QCOMPARE(rig_->Layer().ControlState(app::SaveCheckBox), 1);
}

void PlaybackTest::clicksAndCloseDuringARunAreLost() {
  for (int k = 0; k < 3; ++k)
    WriteFrame(k, 2, 2, {1, 2, 3});
  platform::WindowLayer layer;
  testing::SteppingTicks ticks(0x7FFFFF00u, 40);
  int choices = 0;
  layer.SetFolderChooser([&](const std::string&, const std::string&) {
    ++choices;
    return std::string();
  });
  // During the run's second reading (the first frame's start): a click on Play, one on Path and
  // a close request, all made while the run is busy.
  ticks.onReading = [](int reading) {
    if (reading != 1) return;
    QMetaObject::invokeMethod(MainWindowControl<QPushButton>(app::PlayButton), "click",
                              Qt::QueuedConnection);
    QMetaObject::invokeMethod(MainWindowControl<QPushButton>(app::PathButton), "click",
                              Qt::QueuedConnection);
    QMetaObject::invokeMethod(MainWindowWidget(), "close", Qt::QueuedConnection);
  };
  int runs = 0;
  bool openAfterRun = false;
  bool closedByTest = false;
  auto play = [&](app::Player& player) {
    ++runs;
    app::RunPlayback(player);
    openAfterRun = MainWindowWidget() && MainWindowWidget()->isVisible();
    QTimer::singleShot(100, [&] {
      closedByTest = true;
      MainWindowWidget()->close();
    });
  };
  QTimer::singleShot(0,
                     [] { QTest::mouseClick(MainWindowControl(app::PlayButton), Qt::LeftButton); });
  QCOMPARE(app::RunShell(layer, ticks, play), 0);
  QCOMPARE(runs, 1);
  QCOMPARE(choices, 0);
  QVERIFY(openAfterRun);
  QVERIFY(closedByTest); // the loop ended on the close after the run, not the one during it
}

void PlaybackTest::narrowWindowDrawsNothingButSavesAndCounts() {
  for (int k = 0; k < 2; ++k)
    WriteFrame(k, 4, 4, {255, 255, 255});
  Start(40);
  MainWindowWidget()->resize(100, 600);
  QTRY_COMPARE(rig_->Layer().ClientWidth(), 100);
  rig_->Play(true);
  QVERIFY(fs::exists("frame-vodu-0001.png"));
  QCOMPARE(FramesLabelText(), QStringLiteral("Frames:15.0")); // 3 passes in 200 ms

  // Widened again, the picture area shows the background: nothing was drawn there.
  MainWindowWidget()->resize(900, 600);
  QTRY_COMPARE(rig_->Layer().ClientWidth(), 900);
  const QImage shown = MainWindowWidget()->grab().toImage();
  QCOMPARE(shown.pixelColor(500, 300), MainWindowWidget()->palette().color(QPalette::Window));
}

void PlaybackTest::equalSizeIsCopiedPixelForPixel() {
  WriteFrame(0, 4, 3, {80, 200, 255}); // a 64 x 48 mosaic
  Start(40);
  MainWindowWidget()->resize(app::PictureLeft + 64, 48);
  QTRY_COMPARE(rig_->Layer().ClientHeight(), 48);
  QCOMPARE(rig_->Layer().ClientWidth(), app::PictureLeft + 64);
  rig_->Play(false);

  const QImage shown = MainWindowWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  platform::Image mosaic;
  QVERIFY(RenderedMosaic(frames::SourceFrameName(0), mosaic));
  QCOMPARE(mosaic.Width(), 64);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const platform::ColourValue c = mosaic.ReadPixel(x, y);
      QCOMPARE(shown.pixelColor(app::PictureLeft + x, y),
               QColor(platform::Red(c), platform::Green(c), platform::Blue(c)));
    }
}

// The picture is on screen before the pacing wait: at the wait's reading the picture area holds
// the mosaic of the frame being paced, not the one before it.
void PlaybackTest::eachFrameIsShownBeforeItsWaitEnds() {
  WriteFrame(0, 4, 3, {80, 200, 255}); // 64 x 48 mosaics, copied one to one
  WriteFrame(1, 4, 3, {255, 40, 0});
  Start(40);
  MainWindowWidget()->resize(app::PictureLeft + 64, 48);
  QTRY_COMPARE(rig_->Layer().ClientHeight(), 48);
  std::vector<int> differing;
  rig_->beforeSave = [&](std::int32_t n) {
    const QImage shown = MainWindowWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    platform::Image mosaic;
    QVERIFY(RenderedMosaic(frames::SourceFrameName(n), mosaic));
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const platform::ColourValue c = mosaic.ReadPixel(x, y);
        wrong += shown.pixel(app::PictureLeft + x, y) !=
                 qRgb(platform::Red(c), platform::Green(c), platform::Blue(c));
      }
    differing.push_back(wrong);
  };
  rig_->Play(false);
  QCOMPARE(differing, (std::vector<int>{0, 0}));
}

VODU_OFFSCREEN_TEST_MAIN(PlaybackTest)
#include "playback_qtest.moc"
