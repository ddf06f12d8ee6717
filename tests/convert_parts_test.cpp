// vodu-convert's command line and what it prints: option tables, progress lines, the display.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "convert/destination.h"
#include "convert/options.h"
#include "convert/output_format.h"
#include "convert/progress.h"
#include "convert/sequence.h"

namespace vodu::convert {
namespace {

// Each argument gets a space in front, so the text starts with a space and an empty list gives an
// empty string. It serves both as the label of a failing row and, in Fields, as the way to compare
// the list of parts, order included.
std::string Joined(const std::vector<std::string_view>& args) {
  std::string joined;
  for (std::string_view arg : args)
    joined.append(" ").append(arg);
  return joined;
}

// Every field of the options, in one line, so that a row compares them all at once.
std::string Fields(const ParsedOptions& p) {
  // Most settings sit in the job; help, version, join, parts and soundFrom belong to the parse
  // result around it.
  const Job& o = p.job;
  // The rates are printed with three decimals, enough to tell 23.976 from 24. Two rates closer
  // than about 0.0005 can look the same here.
  char rates[64];
  std::snprintf(rates, sizeof rates, "gif %.3f fps %.3f", o.gifRate, o.folderRate);
  // A field is compared only if it is named in this line, so a new option needs a term here before
  // AcceptedForms can notice it. The quotes around names make an empty one visible in a failure
  // message. The error text is left out and is checked separately.
  return "input '" + o.input + "' output '" + o.output + "' dir '" + o.outputFolder + "' jobs " +
         std::to_string(o.jobs) + " quiet " + std::to_string(o.quiet) + " help " +
         std::to_string(p.help) + " version " + std::to_string(p.version) + " bricks " +
         std::to_string(o.bricks.wide) + "x" + std::to_string(o.bricks.high) + " crf " +
         std::to_string(o.crf) + " preset " + o.preset + " " + rates + " start " +
         std::to_string(o.firstFrame) + " skip " + std::to_string(o.skipExisting) + " fast " +
         std::to_string(o.fast) + " part " + std::to_string(o.part.index) + "/" +
         std::to_string(o.part.count) + " split " + std::to_string(o.split) + " join " +
         std::to_string(p.join) + " parts '" + Joined({p.parts.begin(), p.parts.end()}) +
         "' sound '" + p.soundFrom + "'";
}

// Each row gives a command line and a function that edits a default ParsedOptions into the
// expected result. Because the whole line from Fields is compared, a row also fails when the
// parser changes a listed field that the row does not mention.
TEST(ParseOptions, AcceptedForms) {
  struct Case {
    std::vector<std::string_view> args;
    // A plain function pointer is enough since the lambdas capture nothing. Constants such as
    // MaxJobs and LastStartFrame are reached by name, without a capture.
    void (*expect)(ParsedOptions&); // what differs from the defaults
  };
  // The first row shows that an empty command line parses without error and leaves the defaults,
  // so a missing input is not reported by ParseOptions. Later rows mix options before and after
  // the names, and values in the next word, after an equals sign or joined to the short letter.
  const Case cases[] = {
      {{}, [](ParsedOptions&) {}},
      {{"frames"}, [](ParsedOptions& o) { o.job.input = "frames"; }},
      {{"--jobs", "4", "frames"}, [](ParsedOptions& o) { o.job.jobs = 4, o.job.input = "frames"; }},
      {{"frames", "-j", "1"}, [](ParsedOptions& o) { o.job.input = "frames", o.job.jobs = 1; }},
      {{"-j8", "frames"}, [](ParsedOptions& o) { o.job.jobs = 8, o.job.input = "frames"; }},
      {{"--jobs=16", "-q"}, [](ParsedOptions& o) { o.job.jobs = 16, o.job.quiet = true; }},
      {{"--quiet", "--help"}, [](ParsedOptions& o) { o.job.quiet = o.help = true; }},
      {{"-h", "--version"}, [](ParsedOptions& o) { o.help = o.version = true; }},
      {{"--jobs", "1024"}, [](ParsedOptions& o) { o.job.jobs = MaxJobs; }},
      {{"--", "-odd-name"}, [](ParsedOptions& o) { o.job.input = "-odd-name"; }},
      {{"-"}, [](ParsedOptions& o) { o.job.input = "-"; }}, // a lone dash is a name
      // Short options combined, the last one taking the rest of the word or the next one.
      {{"-qj4"}, [](ParsedOptions& o) { o.job.quiet = true, o.job.jobs = 4; }},
      {{"-qhj", "3"}, [](ParsedOptions& o) { o.job.quiet = o.help = true, o.job.jobs = 3; }},
      // Unique beginnings of long options; an exact name wins over a longer one it begins.
      {{"--jo", "2", "--qu"}, [](ParsedOptions& o) { o.job.jobs = 2, o.job.quiet = true; }},
      {{"--sk", "--fa"}, [](ParsedOptions& o) { o.job.skipExisting = o.job.fast = true; }},
      {{"--st=7", "--pre", "fast"},
       [](ParsedOptions& o) { o.job.firstFrame = 7, o.job.preset = "fast"; }},
      {{"--fps=23.976"}, [](ParsedOptions& o) { o.job.folderRate = 23.976; }},
      // The parts of a movie; their options are taken by their whole names only.
      {{"--part", "2/7", "clip.mp4", "p.mkv"},
       [](ParsedOptions& o) {
         // Parts count from 0, so 2/7 is the third of seven. The first bare name becomes the input
         // and the second the output, as without --part.
         o.job.part = {2, 7}, o.job.input = "clip.mp4", o.job.output = "p.mkv";
       }},
      {{"--split=4", "clip.mp4"},
       [](ParsedOptions& o) { o.job.split = 4, o.job.input = "clip.mp4"; }},
      {{"--join", "b.mkv", "a.mkv", "--sound-from", "clip.mp4", "out.mp4"},
       [](ParsedOptions& o) {
         // With --join the last bare name is the output and those before it are the parts, here
         // b.mkv and a.mkv in the order given, not sorted. The value of --sound-from is not
         // counted among them although it stands between the names, and the job's input stays at
         // its default.
         o.join = true, o.parts = {"b.mkv", "a.mkv"}, o.soundFrom = "clip.mp4",
         o.job.output = "out.mp4";
       }},
      {{"--fps", "0.1"}, [](ParsedOptions& o) { o.job.folderRate = 0.1; }},
      {{"--gif-fps", "12.5"}, [](ParsedOptions& o) { o.job.gifRate = 12.5; }},
      {{"--gif-fps=50"}, [](ParsedOptions& o) { o.job.gifRate = 50; }},
      {{"--bricks", "80"},
       [](ParsedOptions& o) {
         // A width alone is stored with height 0, meaning that no height was given. An explicit
         // zero, as in 80x0, is refused in the next test.
         o.job.bricks = {80, 0};
       }},
      {{"--bricks=80x45"},
       [](ParsedOptions& o) {
         o.job.bricks = {80, 45};
       }},
      {{"--bricks", "1X2047"},
       [](ParsedOptions& o) {
         // A capital X separates the sides as well as a small one. The values are the two ends of
         // the range that each side may have.
         o.job.bricks = {1, 2047};
       }},
      {{"--crf", "0"}, [](ParsedOptions& o) { o.job.crf = 0; }},
      {{"--crf=51"}, [](ParsedOptions& o) { o.job.crf = 51; }},
      {{"--preset", "veryslow"}, [](ParsedOptions& o) { o.job.preset = "veryslow"; }},
      {{"--preset", "placebo"}, [](ParsedOptions& o) { o.job.preset = "placebo"; }},
      {{"--start", "2147483646"}, [](ParsedOptions& o) { o.job.firstFrame = LastStartFrame; }},
      {{"--output", "out", "in"},
       [](ParsedOptions& o) { o.job.outputFolder = "out", o.job.input = "in"; }},
      {{"clip.mp4", "out.gif", "-q"},
       [](ParsedOptions& o) {
         // Options may still follow the names: -q after both of them is read as an option, not as
         // a third name.
         o.job.input = "clip.mp4", o.job.output = "out.gif", o.job.quiet = true;
       }},
      {{"in", "--", "-out.mkv"},
       [](ParsedOptions& o) { o.job.input = "in", o.job.output = "-out.mkv"; }},
  };
  for (const Case& c : cases) {
    // A fresh default for each row, so nothing that one row sets reaches the next.
    ParsedOptions expected;
    c.expect(expected);
    const ParsedOptions parsed = ParseOptions(c.args);
    const std::string args = Joined(c.args);
    // The error is compared on its own because Fields does not print it. A refused row therefore
    // shows its message here, besides any difference in the fields below.
    EXPECT_EQ(parsed.error, "") << args;
    EXPECT_EQ(Fields(parsed), Fields(expected)) << args;
  }
}

// Only the error text is compared, word for word; what the other fields hold after a refused parse
// is not checked. Rewording a message means changing it here too.
TEST(ParseOptions, RefusedArguments) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // These beginnings are shared by several rows, which add the refused word in quotes. The limits
  // are written out as text, so changing a constant such as MaxJobs also means changing the
  // message and the rows just outside the range.
  const std::string range = "--jobs needs a whole number from 1 to 1024, not ";
  // The range holds for each side on its own: 80x0 fails for its height alone. A separator with
  // nothing on one side, a third number or a fraction is refused as well.
  const std::string bricks =
      "--bricks needs W or WxH, whole numbers of bricks from 1 to 2047, not ";
  const std::string crf = "--crf needs a whole number from 0 (lossless) to 51, not ";
  // The value must be written as a plain decimal number. 1e1 would be 10 and within the range, yet
  // its form is refused; so are nan and inf, which the C library's number readers would accept.
  const std::string gif = "--gif-fps needs a number of frames per second from 1 to 50, not ";
  // Both sides of the lower limit are covered: 0.1 is taken in AcceptedForms, 0.05 is refused
  // here.
  const std::string fps = "--fps needs a number of frames per second from 0.1 to 240, not ";
  // 2147483647 still fits a 32-bit signed integer but is refused, as the highest start frame is
  // one below it. Hexadecimal is not read either.
  const std::string start = "--start needs a frame number from 0 to 2147483646, not ";
  // A missing value and an empty one get different messages: --jobs at the end lacks its value,
  // while --jobs= has one, the empty string. A message gives a shortened long option its full name
  // (--jo becomes --jobs) but keeps -j as typed. For a bad letter among combined ones only that
  // letter is named, so -qx reports -x. The whole-name options stay out of the matching of
  // beginnings: --s lists only --start and --skip-existing, and --spl is unknown.
  const Case cases[] = {
      {{"--jobs", "0"}, range + "'0'"},
      {{"--jobs", "1025"}, range + "'1025'"},
      {{"-j", "-3"}, range + "'-3'"},
      {{"--jobs=4x"}, range + "'4x'"},
      {{"--jobs="}, range + "''"},
      {{"--jobs"}, "--jobs needs a number of workers"},
      {{"-q", "--jo"}, "--jobs needs a number of workers"},
      {{"-j"}, "-j needs a number of workers"},
      {{"-qj"}, "-j needs a number of workers"},
      {{"-jx"}, range + "'x'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--fastest"}, "unknown option '--fastest'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-qx"}, "unknown option '-x'"},
      {{"--quiet", "-xq"}, "unknown option '-x'"}, // the word before is a long option
      {{"--f"}, "option '--f' is ambiguous (--fps, --fast)"},
      {{"--s", "1"}, "option '--s' is ambiguous (--start, --skip-existing)"},
      {{"--spl", "2"}, "unknown option '--spl'"},
      {{"--part", "3/3"},
       "--part needs I/N, part I (from 0) of N, whole numbers with I below N, not '3/3'"},
      {{"--part", "1/0"},
       "--part needs I/N, part I (from 0) of N, whole numbers with I below N, not '1/0'"},
      {{"--part", "1"},
       "--part needs I/N, part I (from 0) of N, whole numbers with I below N, not '1'"},
      {{"--split", "0"}, "--split needs a whole number of parts from 1 to 99, not '0'"},
      {{"--part", "0/2", "--split", "2"}, "give --part or --split, not both"},
      {{"--join", "a.mkv", "out.mp4"}, "--join needs PART... --sound-from INPUT OUTPUT"},
      {{"--join", "out.mp4", "--sound-from", "clip.mp4"},
       "--join needs PART... --sound-from INPUT OUTPUT"},
      {{"--join", "--split", "2", "a", "b", "--sound-from", "c"},
       "--join takes no --part or --split"},
      // A join copies the parts' frames as they are: no colours to map, no picture to plan.
      {{"--join", "a", "b", "--sound-from", "c", "--plan", "p.pdf", "--palette", "solid"},
       "--join takes no --plan: it copies the parts' frames as they are"},
      {{"--join", "a", "b", "--sound-from", "c", "--palette", "solid"},
       "--join takes no --palette: it copies the parts' frames as they are"},
      {{"--join", "a", "b", "--sound-from", "c", "--dither", "ordered"},
       "--join takes no --dither: it copies the parts' frames as they are"},
      {{"--sound-from", "clip.mp4", "in"}, "--sound-from goes with --join"},
      {{"--quiet=1"}, "--quiet takes no value, not '--quiet=1'"},
      {{"--he=x"}, "--help takes no value, not '--he=x'"},
      {{"--version=2"}, "--version takes no value, not '--version=2'"},
      {{"--bricks"}, "--bricks needs a brick count (W or WxH)"},
      {{"--bricks", "0"}, bricks + "'0'"},
      {{"--bricks", "2048"}, bricks + "'2048'"},
      {{"--bricks", "80x"}, bricks + "'80x'"},
      {{"--bricks", "x45"}, bricks + "'x45'"},
      {{"--bricks", "80x0"}, bricks + "'80x0'"},
      {{"--bricks", "80x45x2"}, bricks + "'80x45x2'"},
      {{"--bricks", "8.5"}, bricks + "'8.5'"},
      {{"--bricks", "-5"}, bricks + "'-5'"},
      {{"--crf", "-1"}, crf + "'-1'"},
      {{"--crf", "52"}, crf + "'52'"},
      {{"--crf", "23.5"}, crf + "'23.5'"},
      {{"--crf"}, "--crf needs a quality number"},
      {{"--preset", "quick"},
       "--preset needs one of ultrafast, superfast, veryfast, faster, fast, medium, slow, "
       "slower, veryslow, placebo, not 'quick'"},
      {{"--preset", "Medium"},
       "--preset needs one of ultrafast, superfast, veryfast, faster, fast, medium, slow, "
       "slower, veryslow, placebo, not 'Medium'"},
      {{"--gif-fps", "0"}, gif + "'0'"},
      {{"--gif-fps", "51"}, gif + "'51'"},
      {{"--gif-fps", "nan"}, gif + "'nan'"},
      {{"--gif-fps", "inf"}, gif + "'inf'"},
      {{"--gif-fps", "1e1"}, gif + "'1e1'"},
      {{"--gif-fps", ".5"}, gif + "'.5'"},
      {{"--fps", "0"}, fps + "'0'"},
      {{"--fps", "0.05"}, fps + "'0.05'"},
      {{"--fps", "241"}, fps + "'241'"},
      {{"--fps", "-25"}, fps + "'-25'"},
      {{"--fps"}, "--fps needs a number of frames per second"},
      {{"--start", "-1"}, start + "'-1'"},
      {{"--start", "2147483647"}, start + "'2147483647'"},
      {{"--start", "0x10"}, start + "'0x10'"},
      {{"--output", ""}, "--output needs a folder, not ''"},
      {{"--output"}, "--output needs a folder"},
      {{"--output", "d", "in", "out"}, "give OUTPUT or --output DIR, not both ('out' and 'd')"},
      {{"a", "b", "c"}, "at most two names can be given, INPUT and OUTPUT ('a', 'b' and 'c')"},
      {{""}, "the folder name is empty"},
      {{"in", ""}, "the output name is empty"},
  };
  for (const Case& c : cases) {
    const std::string args = Joined(c.args);
    EXPECT_EQ(ParseOptions(c.args).error, c.error) << args;
  }
}

// A parse that stopped half-way leaves getopt_long's state behind; the next parse starts afresh.
TEST(ParseOptions, EachParseStartsAfresh) {
  // The parse fails at x, after q has been taken and before -j3 is reached, so it ends with words
  // still unread.
  EXPECT_NE(ParseOptions(std::vector<std::string_view>{"-qx", "-j3"}).error, "");
  const ParsedOptions parsed = ParseOptions(std::vector<std::string_view>{"-j5", "in"});
  EXPECT_EQ(parsed.error, "");
  // The value must be the second call's 5, not the 3 left unread, and the q taken by the first
  // call must not show in quiet.
  EXPECT_EQ(parsed.job.jobs, 5);
  EXPECT_FALSE(parsed.job.quiet);
  EXPECT_EQ(parsed.job.input, "in");
}

// Only the last extension of the last path component counts, and its case does not matter. So
// a/b.c/movie.Mov is video, while out.mp4.part and dir.mp4/out have no known format.
TEST(Destination, OutputKindFromTheExtension) {
  const std::pair<const char*, std::optional<OutputKind>> cases[] = {
      {"out.mp4", OutputKind::Video},
      {"OUT.MKV", OutputKind::Video},
      {"a/b.c/movie.Mov", OutputKind::Video},
      {"clip.webm", OutputKind::Video},
      {"anim.GIF", OutputKind::Gif},
      {"still.png", OutputKind::Still},
      {"out.avi", std::nullopt},
      {"out.mp4.part", std::nullopt},
      {"mp4", std::nullopt},
      {".mp4", std::nullopt}, // a hidden file's name, not an extension
      {"dir.mp4/out", std::nullopt},
      {"out.", std::nullopt},
  };
  for (const auto& [name, kind] : cases) {
    const OutputFormat* format = FormatOfName(name);
    // FormatOfName returns a null pointer for an unknown extension. Turning that into an empty
    // optional lets one table hold both the known and the unknown names.
    EXPECT_EQ(format != nullptr ? std::optional(format->kind) : std::nullopt, kind) << name;
  }
}

// The suffix goes before the extension, so the default name differs from the input's. An extension
// that can be written is kept as spelled, GIF in capitals included; others, such as avi and jpeg,
// give way to mp4, and a name without one gets mp4 added. A dot in a folder's name is not an
// extension.
TEST(Destination, DefaultOutputOfFootage) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mp4", "clip-vodu.mp4"},           {"dir/anim.GIF", "dir/anim-vodu.GIF"},
      {"clip.avi", "clip-vodu.mp4"},           {"photo.jpeg", "photo-vodu.mp4"},
      {"noextension", "noextension-vodu.mp4"}, {"a.b/clip", "a.b/clip-vodu.mp4"},
      {"still.png", "still-vodu.png"},         {"clip.webm", "clip-vodu.webm"},
  };
  for (const auto& [input, output] : cases)
    EXPECT_EQ(DefaultFootageOutput(input), output) << input;
}

// A number is padded to four digits and grows longer only when it needs to, so each frame has one
// spelling: 42 is 0042, never 042 or 00042. Unlike the output formats, the extension must be in
// small letters. A number too large for 32 bits gives no result instead of wrapping round.
TEST(Sequence, SourceFrameNumberReadsOnlyTheNamesThatAreWritten) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"frame-0000.png", 0},
      {"frame-0042.png", 42},
      {"frame-9999.png", 9999},
      {"frame-10000.png", 10000},
      {"frame-2147483646.png", 2147483646},
      {"frame-007.png", std::nullopt},   // too few digits
      {"frame-00042.png", std::nullopt}, // a leading zero beyond the four
      {"frame-+042.png", std::nullopt},
      {"frame--042.png", std::nullopt},
      {"frame-0042.PNG", std::nullopt},
      {"frame-vodu-0042.png", std::nullopt},
      {"frame-0042.png.tmp", std::nullopt},
      {"frame-99999999999.png", std::nullopt},
  };
  for (const auto& [name, number] : cases)
    EXPECT_EQ(SourceFrameNumber(name), number) << name;
}

// Part seconds round up, so 0.2 shows as 0:01 and 59.5 carries into 1:00. Hours appear only when
// needed: 3723 is 1 hour, 2 minutes and 3 seconds. Negative times show as zero, and huge ones stop
// at 99:59:59 with a plus sign.
TEST(Progress, DurationText) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},     {0.2, "0:01"},     {59.5, "1:00"}, {61, "1:01"},
      {3599, "59:59"}, {3723, "1:02:03"}, {-1, "0:00"},   {1e12, "99:59:59+"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(DurationText(seconds), text) << seconds;
}

// In the first row 37 frames in 3 seconds make 12.3 a second; the other 63 need about 5.1 seconds,
// rounded up to 0:06. The count is padded to the width of the total, hence the space before 37. At
// 200 columns the bar stops growing at 40 cells.
TEST(Progress, LineTable) {
  struct Case {
    // A total of 0 stands for one that is not known.
    std::int32_t done, total;
    double elapsed;
    // When the width is short the bar goes first, and at 10 columns the line without a total keeps
    // nothing but its count.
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
      // A total that is not known, or that the count has passed: no bar, percentage or time
      // left, the time taken instead.
      {37, 0, 3.0, 80, "37 frames  12.3 frames/s  0:03"},
      {1, 0, 0.5, 80, "1 frame  2.0 frames/s  0:01"},
      {0, 0, 0.0, 80, "0 frames  --.- frames/s  0:00"},
      {120, 100, 10.0, 80, "120 frames  12.0 frames/s  0:10"},
      {37, 0, 3.0, 10, "37 frames"},
  };
  for (const Case& c : cases) {
    const std::string line = ProgressLine(c.done, c.total, c.elapsed, c.columns);
    EXPECT_EQ(line, c.line);
    // The line must stay below the width, not just reach it: a terminal may wrap once its last
    // column is filled, and a carriage return would then no longer lead back to the start of the
    // bar.
    EXPECT_LT(int(line.size()), c.columns);
  }
}

// The display's output, caught in memory.
class Caught {
public:
  // The stream keeps the addresses of buffer_ and size_ and updates them through these, so the
  // object must stay where it was built and not be copied.
  Caught() : stream_(::open_memstream(&buffer_, &size_)) {}
  ~Caught() {
    // Closing comes first because it still writes to the buffer and may move it. After that the
    // buffer belongs to the caller and has to be freed.
    std::fclose(stream_);
    std::free(buffer_);
  }
  std::FILE* Stream() { return stream_; }
  std::string Text() {
    // buffer_ and size_ are only up to date after a flush or a close. The text is returned as a
    // copy, since later output may move the buffer.
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

private:
  // These two stand before stream_ because members are initialised in the order of declaration:
  // their starting values must be in place before open_memstream receives their addresses.
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// Keeps the calls below short. The braces fill FrameOutcome in this order: frame number, status,
// file, reason.
FrameOutcome Outcome(std::int32_t n, FrameStatus status, std::string file, std::string reason) {
  return {n, status, std::move(file), std::move(reason)};
}

TEST(ProgressDisplay, WithoutABarOnlyProblemsArePrinted) {
  // Declared before the display, and so destroyed after it: the stream outlives the object that
  // writes to it.
  Caught caught;
  // With false as the third argument there is no bar, and the expected text below has no carriage
  // return. The converted frame and Finish add nothing to it.
  ProgressDisplay display(caught.Stream(), 3, false, -1);
  display.FrameDone(Outcome(0, FrameStatus::Converted, "", ""));
  display.FrameDone(Outcome(1, FrameStatus::Failed, "frame-0001.png", "not a PNG file"));
  display.FrameDone(
      Outcome(2, FrameStatus::ConvertedDamaged, "frame-0002.png", "damaged image data"));
  // A name's escape sequence (here one that retitles the window) is shown, not sent.
  display.FrameDone(Outcome(3, FrameStatus::Failed, "out\033]0;x\a/frame-0003.png", "no room"));
  // The literal is split because a hexadecimal escape takes as many digits as follow; joined, the
  // 2 would become part of it. The byte 0x9b alone can begin a terminal control sequence, without
  // an escape character.
  display.Warn("clip\x9b"
               "2J.mp4: warning: damaged packet");
  display.Finish();
  // Only the control bytes are replaced, each in the shell's $'...' form, and the rest of the name
  // stays readable. 0x9b is 233 in octal. The damaged frame is reported as a warning that also
  // says what was done with it.
  EXPECT_EQ(caught.Text(), "vodu-convert: frame-0001.png: not a PNG file\n"
                           "vodu-convert: frame-0002.png: warning: damaged image data; "
                           "converted from the rows before the damage\n"
                           "vodu-convert: out$'\\033']0;x$'\\a'/frame-0003.png: no room\n"
                           "vodu-convert: clip$'\\233'2J.mp4: warning: damaged packet\n");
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
  // Calling rfind with position 0 and comparing with 0 asks whether the text starts with this
  // string. The wipe has as many spaces as the bar had characters, so nothing of the bar is left
  // behind the message. The final carriage return begins the redrawn bar.
  EXPECT_EQ(text.rfind("\r" + first + "\r" + std::string(first.size(), ' ') +
                           "\rvodu-convert: frame-vodu-0000.png: cannot create\n\r",
                       0),
            0u)
      << text;
  // The last line is the finished bar.
  const std::size_t lastStart = text.rfind('\r') + 1;
  // The closing line holds a measured rate and time, so it cannot be compared whole; only its
  // fixed pieces are checked.
  const std::string last = text.substr(lastStart);
  // The count reaches 2/2 although frame 0 failed: a failed frame is finished too.
  EXPECT_EQ(last.rfind("2/2 [", 0), 0u) << last;
  EXPECT_NE(last.find("done in"), std::string::npos) << last;
  EXPECT_EQ(last.back(), '\n');
}

// Footage tells its total once it knows it, and its warnings take a line of their own.
TEST(ProgressDisplay, ExpectSetsTheTotalAndWarningsInterruptTheBar) {
  Caught caught;
  ProgressDisplay display(caught.Stream(), 0, true, -1);
  display.FrameDone(Outcome(0, FrameStatus::Converted, "", ""));
  // The total arrives after the first frame is done; the bar must then read 1/4, keeping what was
  // already counted.
  display.Expect(4);
  display.Warn("clip.mp4: warning: damaged packet");
  display.FrameDone(Outcome(1, FrameStatus::Converted, "", ""));
  display.Finish();
  const std::string text = caught.Text();
  // With total 0 the first line is the form without a bar, "0 frames" and the time taken.
  const std::string unknown = ProgressLine(0, 0, 0, 80);
  EXPECT_EQ(text.rfind("\r" + unknown, 0), 0u) << text;
  EXPECT_NE(text.find("\r1/4 ["), std::string::npos) << text;
  EXPECT_NE(text.find("\rvodu-convert: clip.mp4: warning: damaged packet\n"), std::string::npos)
      << text;
  const std::string last = text.substr(text.rfind('\r') + 1);
  // Finish does not fill the count up to the total: two of the four expected frames were reported,
  // and the last line says so.
  EXPECT_EQ(last.rfind("2/4 [", 0), 0u) << last;
}

// The manual page is made from the help: every option, section and exit status is named there,
// each option line in the two-column form, and the defaults are the ones the parser uses.
TEST(Options, HelpNamesEveryOptionAndTheDefaults) {
  // The number is passed in and must appear in the text, so the check does not depend on the
  // machine's own processors.
  const std::string help = HelpText(7);
  EXPECT_NE(help.find("here 7)"), std::string::npos);
  EXPECT_EQ(help.rfind("Usage: vodu-convert INPUT [OUTPUT] [OPTION]...\n", 0), 0u);
  // The leading newline ties an entry to the start of a line, and the two spaces after it check
  // the gap before the second column. Options without a short letter are indented by six spaces,
  // which lines them up with the long names after "-j, ". The last few entries may stand anywhere
  // in the text.
  for (const char* line : {"\n  -j, --jobs N  ",
                           "\n  -q, --quiet  ",
                           "\n      --bricks W  ",
                           "\n      --bricks WxH  ",
                           "\n      --crf N  ",
                           "\n      --preset NAME  ",
                           "\n      --gif-fps N  ",
                           "\n      --fps N  ",
                           "\n      --start N  ",
                           "\n      --output DIR  ",
                           "\n      --skip-existing  ",
                           "\n      --fast  ",
                           "\n  -h, --help  ",
                           "\n      --version  ",
                           "\nOptions:\n",
                           "\nOutput formats:\n",
                           "\nMessages:\n",
                           "\nExit status:\n",
                           "\n  0    ",
                           "\n  1    ",
                           "\n  2    ",
                           "\n  130  ",
                           "\n  129  ",
                           "\n  141  ",
                           "\n  143  ",
                           "-qj4",
                           "unique beginning",
                           "vodu-convert: clip.mp4: no video stream",
                           "unknown output extension",
                           "write error"})
    EXPECT_NE(help.find(line), std::string::npos) << line;
  // The expected words are built from the constants, so a default changed without the help fails
  // here. The rates are cast to int because to_string would print a floating-point number with six
  // decimals.
  for (const std::string& fact :
       {"default " + std::to_string(DefaultCrf), std::string("default ") + DefaultPreset,
        "default " + std::to_string(int(DefaultGifRate)),
        "default " + std::to_string(int(DefaultFolderRate)),
        "1 to " + std::to_string(MaxBrickSide)})
    EXPECT_NE(help.find(fact), std::string::npos) << fact;
  std::size_t begin = 0;
  while (begin < help.size()) {
    // The loop relies on the help ending with a newline: each search then finds one, and begin
    // moves past it until the text is used up.
    const std::size_t end = help.find('\n', begin);
    // At most 79 characters, newline not counted, so that a line fits a terminal of 80 columns.
    EXPECT_LE(end - begin, 79u) << help.substr(begin, end - begin);
    begin = end + 1;
  }
  // Only the beginning is checked, so a new version number does not touch this test.
  EXPECT_EQ(VersionText().rfind("vodu-convert ", 0), 0u);
  EXPECT_GE(OnlineProcessors(), 1);
}

} // namespace
} // namespace vodu::convert
