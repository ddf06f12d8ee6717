// Frame periods, wait thresholds, the busy wait and the rate report, by table.
#include <QtTest>

#include <bit>
#include <cmath>
#include <vector>

#include "app/pacing.h"
#include "tests/support/stepping_ticks.h"

namespace vodu::app {

using testing::SteppingTicks;

// Checks the pacing functions against rows of worked values. Qt Test calls a slot ending in _data
// first, then runs the slot of the same name once for each row, so the two must agree on the
// column names and types that QFETCH asks for. The waits read a SteppingTicks counter built from a
// start and a step, so the number of readings can be stated exactly. Floats are compared by their
// bits, because QCOMPARE on floats accepts small differences.
class PacingTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void thresholdForEveryRate_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<float>("period");
    QTest::addColumn<int>("threshold");
    // The 16 fps row pins the halfway case: 62.5 ms must give 62, which rounding halves up would
    // miss. The others go to the nearest, such as 166.66667 to 167.
    const struct {
      int rate;
      float period;
      int threshold;
    } rows[] = {
        {1, 1000.0f, 1000},    {2, 500.0f, 500},     {3, 333.33334f, 333}, {4, 250.0f, 250},
        {5, 200.0f, 200},      {6, 166.66667f, 167}, {7, 142.85715f, 143}, {8, 125.0f, 125},
        {9, 111.111115f, 111}, {10, 100.0f, 100},    {11, 90.90909f, 91},  {12, 83.333336f, 83},
        {13, 76.92308f, 77},   {14, 71.42857f, 71},  {15, 66.666664f, 67}, {16, 62.5f, 62},
        {17, 58.82353f, 59},   {18, 55.555557f, 56}, {19, 52.63158f, 53},  {20, 50.0f, 50},
        {21, 47.61905f, 48},   {22, 45.454544f, 45}, {23, 43.47826f, 43},  {24, 41.666668f, 42},
        {25, 40.0f, 40}};
    for (const auto& r : rows)
      QTest::addRow("%d fps", r.rate) << r.rate << r.period << r.threshold;
  }
  void thresholdForEveryRate() {
    QFETCH(int, rate);
    QFETCH(float, period);
    QFETCH(int, threshold);
    const float got = FramePeriodFor(rate);
    QCOMPARE(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(period));
    QCOMPARE(WaitThresholdFor(got), threshold);
  }

  void waitEndsAtThreshold_data() {
    QTest::addColumn<uint>("start");
    QTest::addColumn<uint>("step");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("reads");
    // Readings start at `start` and grow by `step`: the wait returns at the first reading whose
    // distance from the frame's start is at least the threshold.
    QTest::newRow("exact steps") << 1000u << 10u << 100 << 11;
    // Readings 1000, 1030, 1060, 1090, 1120: the fifth is the first at least 100 past the start,
    // though none lands on 1100.
    QTest::newRow("overshoot") << 1000u << 30u << 100 << 5;
    // The distance must be taken in unsigned 32-bit arithmetic: five steps of 8 from 0xFFFFFFF0
    // reach 0x18, and 0x18 - 0xFFFFFFF0 wraps to 40.
    QTest::newRow("counter wraps past 2^32") << 0xFFFFFFF0u << 8u << 40 << 6;
    QTest::newRow("zero threshold reads once") << 5u << 1u << 0 << 1;
  }
  void waitEndsAtThreshold() {
    QFETCH(uint, start);
    QFETCH(uint, step);
    QFETCH(int, threshold);
    QFETCH(int, reads);
    SteppingTicks ticks(start, step);
    WaitOutFrame(ticks, start, threshold);
    QCOMPARE(ticks.Reads(), reads);
  }

  void lateFrameIsNotWaitedFor() {
    // The frame's work took 250 ms against a threshold of 40: one reading, no wait.
    SteppingTicks ticks(10250, 1);
    WaitOutFrame(ticks, 10000, 40);
    QCOMPARE(ticks.Reads(), 1);
  }

  void rateReport_data() {
    QTest::addColumn<uint>("elapsed");
    QTest::addColumn<int>("passes");
    QTest::addColumn<float>("msPerPass");
    QTest::addColumn<float>("rate");
    QTest::addColumn<QString>("text");
    const float inf = HUGE_VALF;
    // With no time elapsed the period is 0 ms, and the rate must come out infinite with a text of
    // its own.
    QTest::newRow("0/1") << 0u << 1 << 0.0f << inf << "Frames:+Infinity";
    QTest::newRow("15/1") << 15u << 1 << 15.0f << 66.666664f << "Frames:66.7";
    QTest::newRow("16/1") << 16u << 1 << 16.0f << 62.5f << "Frames:62.5";
    QTest::newRow("1000/11") << 1000u << 11 << 90.90909f << 11.0f << "Frames:11.0";
    // The rate is taken from the period already rounded to float, hence 10.099999f and not 10.1f;
    // the text still shows 10.1.
    QTest::newRow("10000/101") << 10000u << 101 << 99.0099f << 10.099999f << "Frames:10.1";
    QTest::newRow("10100/101") << 10100u << 101 << 100.0f << 10.0f << "Frames:10.0";
    QTest::newRow("1040/26") << 1040u << 26 << 40.0f << 25.0f << "Frames:25.0";
  }
  void rateReport() {
    QFETCH(uint, elapsed);
    QFETCH(int, passes);
    QFETCH(float, msPerPass);
    QFETCH(float, rate);
    QFETCH(QString, text);
    const float gotMs = MsPerPassFor(elapsed, passes);
    QCOMPARE(std::bit_cast<std::uint32_t>(gotMs), std::bit_cast<std::uint32_t>(msPerPass));
    QCOMPARE(std::bit_cast<std::uint32_t>(AchievedRateFor(gotMs)),
             std::bit_cast<std::uint32_t>(rate));
    QCOMPARE(QString::fromStdString(RateReportText(elapsed, passes)), text);
  }
};

} // namespace vodu::app

QTEST_GUILESS_MAIN(vodu::app::PacingTest)
#include "pacing_qtest.moc"
