// The picture the player shows, in the real window on the offscreen platform: made from the
// frame without its mosaic while "Save" is off, it is byte for byte what scaling the whole mosaic
// gave, for frames of many sizes in windows of many shapes; and "Save" ticked during a run saves
// the mosaic of the picture on screen, a failing frame's that of the last good one.
#include <QCheckBox>
#include <QTest>

#include <filesystem>

#include "app/controls.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/frame_png.h"
#include "tests/support/main_window.h"
#include "tests/support/offscreen_app.h"
#include "tests/support/player_rig.h"
#include "tests/support/png_fixture.h"
#include "tests/support/shown_picture.h"
#include "tests/support/synthetic_frames.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace vodu;
using testing::MainWindowWidget;

namespace {

// Frame number n as a photographic-like picture of width x height pixels.
bool WriteFrame(int n, int width, int height) {
  return testing::WriteFileBytes(
      frames::SourceFrameName(n),
      testing::EncodeFramePng(testing::PhotographicFrame(width, height, n)));
}

bool ResizeClientArea(testing::PlayerRig& rig, QSize client) {
  MainWindowWidget()->resize(client);
  return QTest::qWaitFor([&] {
    return rig.Layer().ClientWidth() == client.width() &&
           rig.Layer().ClientHeight() == client.height();
  });
}

// The saved file called name holds exactly the mosaic the engine makes of the frame file called
// source.
bool SavedMosaicOf(const std::string& name, const std::string& source) {
  platform::Image saved;
  if (frames::ReadFrame(name, saved).result != frames::ReadResult::Decoded) return false;
  const QSize size(saved.Width(), saved.Height());
  return testing::PictureOfMosaic(saved, size) == testing::PictureOfFrameFile(source, size);
}

// How frame 2 fails in the runs that tick "Save" midway.
enum Failing { NotPng, TooLarge, GoneAfterTheProbe };

bool WriteFailingFrame(Failing failing) {
  const std::string name = frames::SourceFrameName(2);
  switch (failing) {
  case NotPng: return testing::WriteFileText(name, "not a picture");
  case TooLarge:
    return testing::WriteFileBytes(name, testing::EncodePng(testing::NoisePicture(2048, 1, 2, 8)));
  case GoneAfterTheProbe: return WriteFrame(2, 6, 6);
  }
  return false;
}

} // namespace

class ShownPictureTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init();
  void cleanup();

  void sameAsTheWholeMosaicScaled_data();
  void sameAsTheWholeMosaicScaled();
  void saveTickedDuringARunSavesThePictureShown_data();
  void saveTickedDuringARunSavesThePictureShown();
  void boxTickedAfterTheShowStillSavesThatFrame();

private:
  std::unique_ptr<testing::TempCurrentFolder> folder_;
};

void ShownPictureTest::init() {
  folder_ = std::make_unique<testing::TempCurrentFolder>();
  QVERIFY(folder_->Entered());
}

void ShownPictureTest::cleanup() { folder_.reset(); }

void ShownPictureTest::sameAsTheWholeMosaicScaled_data() {
  QTest::addColumn<QSize>("frame");
  QTest::addColumn<QSize>("client");
  const QSize start(app::MainClientWidth, app::MainClientHeight);
  QTest::newRow("1x1, window at its start") << QSize(1, 1) << start;
  QTest::newRow("3x2, small window") << QSize(3, 2) << QSize(230, 90);
  QTest::newRow("64x48, window at its start") << QSize(64, 48) << start;
  QTest::newRow("64x48, one to one") << QSize(64, 48) << QSize(app::PictureLeft + 1024, 768);
  QTest::newRow("257x129, large window") << QSize(257, 129) << QSize(1260, 780);
  QTest::newRow("640x480, window at its start") << QSize(640, 480) << start;
  QTest::newRow("2047x3, window at its start") << QSize(2047, 3) << start;
  QTest::newRow("160x120, tall narrow window") << QSize(160, 120) << QSize(130, 780);
}

void ShownPictureTest::sameAsTheWholeMosaicScaled() {
  QFETCH(QSize, frame);
  QFETCH(QSize, client);
  QVERIFY(WriteFrame(0, frame.width(), frame.height()));
  QVERIFY(WriteFrame(1, frame.width(), frame.height()));
  testing::PlayerRig rig;
  QVERIFY(rig.Opened());
  QVERIFY(ResizeClientArea(rig, client));
  rig.recordPictures = true;
  rig.Play(false);
  QCOMPARE(rig.passes.size(), std::size_t(2));
  for (const testing::PassRecord& pass : rig.passes) {
    QCOMPARE(pass.shown.size(), QSize(client.width() - app::PictureLeft, client.height()));
    QVERIFY(pass.shown ==
            testing::PictureOfFrameFile(frames::SourceFrameName(pass.frame), pass.shown.size()));
    QCOMPARE(pass.mosaicWidth, 16 * frame.width());
    QCOMPARE(pass.brickBytes, std::size_t(0)); // no mosaic was rendered
  }
}

void ShownPictureTest::saveTickedDuringARunSavesThePictureShown_data() {
  QTest::addColumn<int>("failing");
  QTest::newRow("not a PNG") << int(NotPng);
  QTest::newRow("too large for a mosaic") << int(TooLarge);
  QTest::newRow("gone after the probe") << int(GoneAfterTheProbe);
}

// Frames 0 and 1 are shown with "Save" off; a click during pass 1 ticks it from pass 2 on, and
// another during pass 2 clears it again. Frame 2 cannot be converted, so pass 2 saves the mosaic
// of frame 1 under its own number: a mosaic that was never rendered while it was shown.
void ShownPictureTest::saveTickedDuringARunSavesThePictureShown() {
  QFETCH(int, failing);
  QVERIFY(WriteFrame(0, 5, 4));
  QVERIFY(WriteFrame(1, 7, 3));
  QVERIFY(WriteFailingFrame(Failing(failing)));
  QVERIFY(WriteFrame(3, 4, 4));
  testing::PlayerRig rig;
  QVERIFY(rig.Opened());
  rig.recordPictures = true;
  rig.beforeLoad = [&](std::int32_t n) {
    if (failing == GoneAfterTheProbe && n == 2) fs::remove(frames::SourceFrameName(n));
  };
  rig.beforeSave = [&](std::int32_t n) {
    if (n == 1 || n == 2)
      QMetaObject::invokeMethod(testing::MainWindowControl<QCheckBox>(app::SaveCheckBox), "click",
                                Qt::QueuedConnection);
  };
  rig.Play(false);
  QCOMPARE(rig.passes.size(), std::size_t(4));

  QVERIFY(!fs::exists(frames::OutputFrameName(0)));
  QVERIFY(!fs::exists(frames::OutputFrameName(1)));
  QVERIFY(SavedMosaicOf(frames::OutputFrameName(2), frames::SourceFrameName(1)));
  QVERIFY(!fs::exists(frames::OutputFrameName(3)));
  const int pictureOf[] = {0, 1, 1, 3};
  for (const testing::PassRecord& pass : rig.passes) {
    const int n = pictureOf[pass.frame];
    QVERIFY(pass.shown ==
            testing::PictureOfFrameFile(frames::SourceFrameName(n), pass.shown.size()));
    // A mosaic takes memory only in the pass that saved it.
    QCOMPARE(pass.brickBytes > 0, pass.frame == 2);
  }
}

// The box cannot change between a frame's show and its save decision while the user plays, but
// the save decision alone decides: the mosaic is then rendered from the frame the picture keeps.
void ShownPictureTest::boxTickedAfterTheShowStillSavesThatFrame() {
  QVERIFY(WriteFrame(0, 9, 5));
  testing::PlayerRig rig;
  QVERIFY(rig.Opened());
  rig.beforeSave = [&](std::int32_t) { rig.Layer().SetControlState(app::SaveCheckBox, 1); };
  rig.Play(false);
  QCOMPARE(rig.passes.size(), std::size_t(1));
  QCOMPARE(rig.passes[0].brickBytes, std::size_t(0));
  QVERIFY(SavedMosaicOf(frames::OutputFrameName(0), frames::SourceFrameName(0)));
}

VODU_OFFSCREEN_TEST_MAIN(ShownPictureTest)
#include "shown_picture_qtest.moc"
