// vodu-convert's command line and what it prints: option tables, progress lines, the display.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert/options.h"
#include "convert/progress.h"

namespace vodu::convert {
namespace {

TEST(ParseOptions, Table) {
  struct Case {
    std::vector<std::string_view> args;
    std::string folder;
    int jobs;
    bool quiet, help, version;
  };
  const Case cases[] = {
      {{}, ".", 0, false, false, false},
      {{"frames"}, "frames", 0, false, false, false},
      {{"--jobs", "4", "frames"}, "frames", 4, false, false, false},
      {{"frames", "-j", "1"}, "frames", 1, false, false, false},
      {{"-j8", "frames"}, "frames", 8, false, false, false},
      {{"--jobs=16", "-q"}, ".", 16, true, false, false},
      {{"--quiet", "--help"}, ".", 0, true, true, false},
      {{"-h", "--version"}, ".", 0, false, true, true},
      {{"--jobs", "1024"}, ".", MaxJobs, false, false, false},
      {{"--", "-odd-name"}, "-odd-name", 0, false, false, false},
      {{"-"}, "-", 0, false, false, false}, // a lone dash is a folder name
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = ParseOptions(c.args);
    SCOPED_TRACE(c.folder + " " + std::to_string(c.jobs));
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.folder, c.folder);
    EXPECT_EQ(parsed.options.jobs, c.jobs);
    EXPECT_EQ(parsed.options.quiet, c.quiet);
    EXPECT_EQ(parsed.options.help, c.help);
    EXPECT_EQ(parsed.options.version, c.version);
  }
}

TEST(ParseOptions, RefusedArguments) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const std::string range = "--jobs needs a whole number from 1 to 1024, not ";
  const Case cases[] = {
      {{"--jobs", "0"}, range + "'0'"},
      {{"--jobs", "1025"}, range + "'1025'"},
      {{"-j", "-3"}, range + "'-3'"},
      {{"--jobs=4x"}, range + "'4x'"},
      {{"--jobs="}, range + "''"},
      {{"--jobs"}, "--jobs needs a number of workers"},
      {{"-qj4"}, "unknown option '-qj4'"},
      {{"-jx"}, range + "'x'"},
      {{"--fast"}, "unknown option '--fast'"},
      {{"a", "b"}, "only one folder can be given ('a' and 'b')"},
      {{""}, "the folder name is empty"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseOptions(c.args).error, c.error);
}

TEST(Progress, DurationText) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},     {0.2, "0:01"},     {59.5, "1:00"}, {61, "1:01"},
      {3599, "59:59"}, {3723, "1:02:03"}, {-1, "0:00"},   {1e12, "99:59:59+"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(DurationText(seconds), text) << seconds;
}

TEST(Progress, LineTable) {
  struct Case {
    std::int32_t done, total;
    double elapsed;
    int columns;
    std::string line;
  };
  // Count 7 characters, then " 37%  12.3 frames/s  0:06 left" (31): 38 cells remain at 80
  // columns, 37% of them filled.
  const Case cases[] = {
      {37, 100, 3.0, 80,
       " 37/100 [" + std::string(14, '#') + std::string(24, ' ') +
           "]  37%  12.3 frames/s  0:06 left"},
      {0, 5, 0.0, 60, "0/5 [" + std::string(21, ' ') + "]   0%  --.- frames/s  --:-- left"},
      {5, 5, 8.0, 200, "5/5 [" + std::string(40, '#') + "] 100%  0.6 frames/s  done in 0:08"},
      {37, 100, 3.0, 40, " 37/100  37%  12.3 frames/s  0:06 left"}, // no room for a bar
  };
  for (const Case& c : cases) {
    const std::string line = ProgressLine(c.done, c.total, c.elapsed, c.columns);
    EXPECT_EQ(line, c.line);
    EXPECT_LT(int(line.size()), c.columns);
  }
}

// The display's output, caught in memory.
class Caught {
public:
  Caught() : stream_(::open_memstream(&buffer_, &size_)) {}
  ~Caught() {
    std::fclose(stream_);
    std::free(buffer_);
  }
  std::FILE* Stream() { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

FrameOutcome Outcome(std::int32_t n, FrameStatus status, std::string file, std::string reason) {
  return {n, status, std::move(file), std::move(reason)};
}

TEST(ProgressDisplay, WithoutABarOnlyProblemsArePrinted) {
  Caught caught;
  ProgressDisplay display(caught.Stream(), 3, false, -1);
  display.FrameDone(Outcome(0, FrameStatus::Converted, "", ""));
  display.FrameDone(Outcome(1, FrameStatus::Failed, "frame-0001.png", "not a PNG file"));
  display.FrameDone(
      Outcome(2, FrameStatus::ConvertedDamaged, "frame-0002.png", "damaged image data"));
  display.Finish();
  EXPECT_EQ(caught.Text(), "vodu-convert: frame-0001.png: not a PNG file\n"
                           "vodu-convert: frame-0002.png: warning: damaged image data; "
                           "converted from the rows before the damage\n");
}

TEST(ProgressDisplay, AProblemClearsTheBarAndTheBarEndsComplete) {
  Caught caught;
  ProgressDisplay display(caught.Stream(), 2, true, -1); // no terminal: 80 columns
  display.FrameDone(Outcome(0, FrameStatus::Failed, "frame-vodu-0000.png", "cannot create"));
  display.FrameDone(Outcome(1, FrameStatus::Converted, "", ""));
  display.Finish();
  const std::string text = caught.Text();

  // The bar at 0 of 2 is drawn, wiped with spaces, the problem takes a line of its own.
  const std::string first = ProgressLine(0, 2, 0, 80);
  EXPECT_EQ(text.rfind("\r" + first + "\r" + std::string(first.size(), ' ') +
                           "\rvodu-convert: frame-vodu-0000.png: cannot create\n\r",
                       0),
            0u)
      << text;
  // The last line is the finished bar.
  const std::size_t lastStart = text.rfind('\r') + 1;
  const std::string last = text.substr(lastStart);
  EXPECT_EQ(last.rfind("2/2 [", 0), 0u) << last;
  EXPECT_NE(last.find("done in"), std::string::npos) << last;
  EXPECT_EQ(last.back(), '\n');
}

TEST(Options, HelpNamesTheDefaultsAndVersionTheProgram) {
  const std::string help = HelpText(7);
  EXPECT_NE(help.find("here 7)"), std::string::npos);
  EXPECT_EQ(VersionText().rfind("vodu-convert ", 0), 0u);
  EXPECT_GE(OnlineProcessors(), 1);
}

} // namespace
} // namespace vodu::convert
