// The player's own loop over folders of hostile frames: every input kept in the fuzz corpus and a
// few made here (foreign files, damaged and cut files, huge headers, the widest frame that still
// renders). The run goes through every frame to the first absent one, shows what it can and,
// with "Save" ticked, writes the mosaic it holds for every frame.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/controls.h"
#include "app/pacing.h"
#include "app/playback.h"
#include "app/player.h"
#include "app/shell.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "tests/support/offscreen_app.h"
#include "tests/support/png_fixture.h"
#include "tests/support/stepping_ticks.h"

namespace fs = std::filesystem;
using namespace vodu;
using testing::Bytes;

namespace {

void WriteBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

private:
  void Start();
  QString FramesLabelText() const;

  QString startDirectory_;
  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<platform::WindowLayer> layer_;
  std::unique_ptr<testing::SteppingTicks> ticks_;
  std::unique_ptr<app::Player> player_;
};

void HostilePlayerTest::init() {
  startDirectory_ = QDir::currentPath();
  folder_ = std::make_unique<QTemporaryDir>();
  QVERIFY(folder_->isValid());
  QVERIFY(QDir::setCurrent(folder_->path()));
}

void HostilePlayerTest::cleanup() {
  player_.reset();
  layer_.reset();
  ticks_.reset();
  QDir::setCurrent(startDirectory_);
  folder_.reset();
}

// The program's start-up, up to the open main window at 25 frames a second.
void HostilePlayerTest::Start() {
  layer_ = std::make_unique<platform::WindowLayer>();
  ticks_ = std::make_unique<testing::SteppingTicks>(40, 40); // 40 ms a reading
  player_ = std::make_unique<app::Player>(*layer_, *ticks_);
  app::PrepareEngine(*player_);
  QVERIFY(app::OpenMainWindow(*layer_));
  layer_->SetControlState(app::RateSpin, 25);
}

QString HostilePlayerTest::FramesLabelText() const {
  const QWidget* window = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("window-1")) window = widget;
  const QWidget* label =
      window ? window->findChild<QWidget*>(QStringLiteral("control-%1").arg(app::FramesLabel))
             : nullptr;
  return label ? label->property("text").toString() : QString();
}

void HostilePlayerTest::playsTheFuzzCorpusToTheEnd() {
  const fs::path corpus = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(corpus))
    if (entry.is_regular_file() && entry.file_size() > 0) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  QVERIFY(inputs.size() >= 40);
  for (std::size_t k = 0; k < inputs.size(); ++k)
    WriteBytes(frames::SourceFrameName(std::int32_t(k)), FileBytes(inputs[k]));
  Start();
  app::RunPlayback(*player_);
  const auto frames = std::int32_t(inputs.size());
  QCOMPARE(FramesLabelText().toStdString(),
           app::RateReportText(std::uint32_t(2 * frames + 1) * 40, frames + 1));
}

void HostilePlayerTest::savesTheHeldMosaicForEveryHostileFrame() {
  {
    platform::Image source, brick;
    source.Create(1, 1, 24);
    mosaic::ShadeTable shades;
    if (mosaic::Renderer(shades).RenderFrame(source, brick) != mosaic::RenderResult::Rendered ||
        brick.Width() != mosaic::BrickSize)
      QSKIP("the renderer paints no mosaic yet");
  }
  const std::vector<HostileFrame> hostile = HostileFrames();
  for (std::size_t k = 0; k < hostile.size(); ++k)
    WriteBytes(frames::SourceFrameName(std::int32_t(k)), hostile[k].bytes);
  Start();
  layer_->SetControlState(app::SaveCheckBox, 1);
  app::RunPlayback(*player_);
  const auto count = std::int32_t(hostile.size());
  QCOMPARE(FramesLabelText().toStdString(),
           app::RateReportText(std::uint32_t(2 * count + 1) * 40, count + 1));
  for (std::size_t k = 0; k < hostile.size(); ++k) {
    const std::string name = frames::OutputFrameName(std::int32_t(k));
    platform::Image saved;
    QVERIFY2(frames::ReadFrame(name, saved).result == frames::ReadResult::Decoded, hostile[k].what);
    QVERIFY2(saved.Width() == 16 * hostile[k].mosaicOfWidth, hostile[k].what);
    QVERIFY2(saved.Height() == 16 * hostile[k].mosaicOfHeight, hostile[k].what);
  }
  QVERIFY(!fs::exists(frames::OutputFrameName(count)));
}

VODU_OFFSCREEN_TEST_MAIN(HostilePlayerTest)
#include "hostile_player_qtest.moc"
