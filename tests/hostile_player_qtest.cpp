// The player's own loop over folders of hostile frames: every input kept in the fuzz corpus and a
// few made here (foreign files, damaged and cut files, huge headers, the widest frame that still
// renders). The run goes through every frame to the first absent one, shows what it can (a frame
// that cannot be converted leaves the last picture) and, with "Save" ticked, writes the mosaic it
// holds for every frame.
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/offscreen_app.h"
#include "tests/support/player_rig.h"
#include "tests/support/png_fixture.h"
#include "tests/support/shown_picture.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace vodu;
using testing::Bytes;

namespace {

Bytes HeaderOnly(std::uint32_t width, std::uint32_t height, const Bytes& idat) {
  Bytes png(testing::PngSignature.begin(), testing::PngSignature.end());
  for (const Bytes& chunk : {testing::MakeChunk("IHDR", testing::IhdrData(width, height, 8, 2)),
                             testing::MakeChunk("IDAT", idat), testing::MakeChunk("IEND", {})})
    png.insert(png.end(), chunk.begin(), chunk.end());
  return png;
}

// A hostile frame and the source size whose mosaic the brick image holds after it: its own when
// it renders, otherwise the size of the last frame that did.
struct HostileFrame {
  const char* what;
  Bytes bytes;
  int mosaicOfWidth, mosaicOfHeight;
};

std::vector<HostileFrame> HostileFrames() {
  const Bytes good = testing::EncodePng(testing::NoisePicture(3, 2, 2, 8, 1));
  const Bytes noise = testing::EncodePng(testing::NoisePicture(40, 40, 6, 8, 2));
  const auto idat = *testing::FindChunk(noise, "IDAT");
  const std::string text = "not a picture";
  Bytes badPlte = testing::EncodePng(testing::NoisePicture(5, 5, 3, 8, 3));
  testing::CorruptCrc(badPlte, *testing::FindChunk(badPlte, "PLTE"));
  return {
      {"a small frame", good, 3, 2},
      {"text", Bytes(text.begin(), text.end()), 3, 2},
      {"cut in its image data", testing::CutAt(noise, idat.DataOffset() + idat.length / 2), 40, 40},
      {"JPEG bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0}, 40, 40},
      {"32767 x 32767 header over 3 bytes", HeaderOnly(32767, 32767, {0x78, 0xDA, 0x01}), 40, 40},
      {"bad CRC in PLTE", badPlte, 40, 40},
      {"the widest frame that renders", testing::EncodePng(testing::NoisePicture(2047, 1, 0, 8)),
       2047, 1},
      {"one pixel too wide to render", testing::EncodePng(testing::NoisePicture(2048, 1, 0, 8)),
       2047, 1},
      {"a small frame again", good, 3, 2},
  };
}

} // namespace

class HostilePlayerTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init();
  void cleanup();

  void playsTheFuzzCorpusToTheEnd();
  void savesTheHeldMosaicForEveryHostileFrame();
  void showsTheHeldPictureForEveryHostileFrameWithoutSaving();

private:
  std::unique_ptr<testing::TempCurrentFolder> folder_;
};

void HostilePlayerTest::init() {
  folder_ = std::make_unique<testing::TempCurrentFolder>();
  QVERIFY(folder_->Entered());
}

void HostilePlayerTest::cleanup() { folder_.reset(); }

void HostilePlayerTest::playsTheFuzzCorpusToTheEnd() {
  const std::vector<fs::path> inputs = testing::FuzzCorpusInputs();
  QVERIFY(inputs.size() >= 40);
  for (std::size_t k = 0; k < inputs.size(); ++k)
    QVERIFY(testing::WriteFileBytes(frames::SourceFrameName(std::int32_t(k)),
                                    testing::ReadFileBytes(inputs[k])));
  testing::PlayerRig rig;
  QVERIFY(rig.Opened());
  rig.Play(false);
  QCOMPARE(rig.FramesLabelText(), rig.ReportOfFrames(std::int32_t(inputs.size())));
}

void HostilePlayerTest::savesTheHeldMosaicForEveryHostileFrame() {
  const std::vector<HostileFrame> hostile = HostileFrames();
  for (std::size_t k = 0; k < hostile.size(); ++k)
    QVERIFY(testing::WriteFileBytes(frames::SourceFrameName(std::int32_t(k)), hostile[k].bytes));
  testing::PlayerRig rig;
  QVERIFY(rig.Opened());
  rig.Play(true);
  const auto count = std::int32_t(hostile.size());
  QCOMPARE(rig.FramesLabelText(), rig.ReportOfFrames(count));
  QCOMPARE(rig.passes.size(), hostile.size());
  for (std::size_t k = 0; k < hostile.size(); ++k) {
    const std::string name = frames::OutputFrameName(std::int32_t(k));
    QVERIFY2(rig.passes[k].write == frames::WriteStatus::Written, hostile[k].what);
    platform::Image saved;
    QVERIFY2(frames::ReadFrame(name, saved).result == frames::ReadResult::Decoded, hostile[k].what);
    QVERIFY2(saved.Width() == 16 * hostile[k].mosaicOfWidth, hostile[k].what);
    QVERIFY2(saved.Height() == 16 * hostile[k].mosaicOfHeight, hostile[k].what);
  }
  QVERIFY(!fs::exists(frames::OutputFrameName(count)));
}

void HostilePlayerTest::showsTheHeldPictureForEveryHostileFrameWithoutSaving() {
  const std::vector<HostileFrame> hostile = HostileFrames();
  for (std::size_t k = 0; k < hostile.size(); ++k)
    QVERIFY(testing::WriteFileBytes(frames::SourceFrameName(std::int32_t(k)), hostile[k].bytes));
  testing::PlayerRig rig;
  QVERIFY(rig.Opened());
  rig.recordPictures = true;
  rig.Play(false);
  QCOMPARE(rig.FramesLabelText(), rig.ReportOfFrames(std::int32_t(hostile.size())));
  QCOMPARE(rig.passes.size(), hostile.size());
  QImage held; // the picture of the last frame that converted
  for (std::size_t k = 0; k < hostile.size(); ++k) {
    const testing::PassRecord& pass = rig.passes[k];
    const QImage own = testing::PictureOfFrame(hostile[k].bytes, pass.shown.size());
    if (!own.isNull()) held = own;
    QVERIFY2(!held.isNull() && pass.shown == held, hostile[k].what);
    QVERIFY2(pass.mosaicWidth == 16 * hostile[k].mosaicOfWidth, hostile[k].what);
    QVERIFY2(pass.mosaicHeight == 16 * hostile[k].mosaicOfHeight, hostile[k].what);
    QVERIFY2(pass.brickBytes == 0 && !pass.write, hostile[k].what);
  }
  QVERIFY(!fs::exists(frames::OutputFrameName(0)));
}

VODU_OFFSCREEN_TEST_MAIN(HostilePlayerTest)
#include "hostile_player_qtest.moc"
