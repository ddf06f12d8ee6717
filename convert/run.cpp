#include "convert/run.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "convert/conversion.h"
#include "convert/destination.h"
#include "convert/folder.h"
#include "convert/movie_warnings.h"
#include "convert/options.h"
#include "convert/output_format.h"
#include "convert/palette_step.h"
#include "convert/progress.h"
#include "convert/sequence.h"
#include "convert/split.h"
#include "engine/engine_start.h"
#include "frames/frame_names.h"
#include "frames/png_writer.h"
#include "media/frame_census.h"
#include "media/part_join.h"
#include "mosaic/shade_table.h"
#include "platform/file_replace.h"
#include "platform/image.h"
#include "platform/signal_cleanup.h"
#include "platform/text.h"

namespace vodu::convert {
namespace {

// Set by the first SIGINT: stop after the frames in progress.
std::atomic<bool> stopRequested{false};

// Control characters in text (file names hold any byte) are shown escaped.
void PrintError(const std::string& text) {
  std::fprintf(stderr, "vodu-convert: %s\n", platform::EscapeControls(text).c_str());
}

// Writes text and a newline to standard output and flushes it there, so that a full device or
// a closed pipe is seen now and not lost at exit. False after reporting
// "vodu-convert: write error: <reason>".
bool PrintOut(const std::string& text) {
  errno = 0;
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  PrintError("write error: " + platform::ErrorText(errno != 0 ? errno : EIO));
  return false;
}

// The engine's one shared table; false after reporting when the built-in template does not
// decode (only when memory runs out).
bool PrepareShades(mosaic::ShadeTable& shades) {
  if (platform::Image templateImage; engine::BuildShades(templateImage, shades)) return true;
  PrintError("the built-in brick template does not decode");
  return false;
}

// The closing lines of a folder's conversion and its exit status.
int FinishFolder(const ConvertSummary& summary, std::int32_t frameCount) {
  if (!summary.fatalReason.empty()) {
    PrintError(summary.fatalFile + ": " + summary.fatalReason);
    return CannotStart;
  }
  if (summary.failed > 0)
    PrintError(std::to_string(summary.failed) + " of " + std::to_string(frameCount) +
               " frames not converted");
  if (summary.notStarted > 0) {
    PrintError("interrupted; " + std::to_string(summary.notStarted) + " of " +
               std::to_string(frameCount) + " frames not started");
    return Interrupted;
  }
  if (!summary.unwritten.empty()) {
    PrintError(summary.unwritten + ": interrupted, not written");
    return Interrupted;
  }
  return summary.failed > 0 ? SomeFailed : AllConverted;
}

int FinishFootage(const ConvertSummary& summary) {
  if (!summary.fatalReason.empty()) {
    PrintError(summary.fatalFile + ": " + summary.fatalReason);
    return CannotStart;
  }
  if (summary.failed > 0)
    PrintError(std::to_string(summary.failed) + " of " +
               std::to_string(summary.converted + summary.failed) + " frames not converted");
  if (summary.interrupted) {
    PrintError("interrupted after " + std::to_string(summary.converted) + " frames");
    return Interrupted;
  }
  if (!summary.unwritten.empty()) {
    PrintError(summary.unwritten + ": interrupted, not written");
    return Interrupted;
  }
  return summary.failed > 0 ? SomeFailed : AllConverted;
}

// Removes what runs killed outright left for this destination: the hidden temporary files of
// converted frames in the frames' folder, or of this one movie, GIF or still beside its name.
// Files that live writers hold are kept.
void RemoveStaleOutput(const Job& job) {
  if (job.outputKind == OutputKind::Frames) {
    frames::RemoveStaleSaves(job.beside ? job.input : job.output);
    return;
  }
  const std::filesystem::path path(job.output);
  const std::string base = path.filename();
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  platform::RemoveStaleTemporaries(folder, [&](std::string_view name) { return name == base; });
}

// Reads --palette's palette and builds its lookup; false after reporting the file and the line
// at fault, or a name that is neither built in nor a file.
bool LoadThePalette(const std::string& name, LoadedPalette& loaded) {
  mosaic::PaletteRead read = mosaic::LoadPalette(name);
  if (!read.Ok()) {
    const bool bareName = name.find_first_of("/.") == std::string::npos;
    if (bareName && read.problem == platform::ErrorText(ENOENT))
      PrintError(name + ": neither a built-in palette (solid, grey) nor a palette file");
    else
      PrintError(name + ": " + (read.line > 0 ? "line " + std::to_string(read.line) + ": " : "") +
                 read.problem);
    return false;
  }
  loaded.palette = std::move(read.palette);
  loaded.table = std::make_unique<mosaic::NearestColourTable>(loaded.palette);
  return true;
}

bool ShowBar(const Job& job) { return !job.quiet && ::isatty(STDERR_FILENO) == 1; }

int ConvertFolder(Job& job) {
  const std::string& folder = job.input;
  job.frameCount = CountFrames(folder, job.firstFrame);
  if (job.frameCount == 0)
    return PrintOut(NoFirstFrameNotice(folder, job.firstFrame)) ? AllConverted : CannotStart;
  if (job.part.count > 0) {
    if (job.frameCount < job.part.count) {
      PrintError(folder + ": " + TooFewFramesText(job.frameCount, job.part.count));
      return CannotStart;
    }
    const media::FrameRange range =
        media::PartRange(job.frameCount, job.part.index, job.part.count);
    job.range = {range.first, range.count};
  }
  if (job.outputKind == OutputKind::Frames && !job.beside) {
    if (const std::string problem = PrepareOutputFolder(job.output); !problem.empty()) {
      PrintError(job.output + ": " + problem);
      return CannotStart;
    }
  }
  mosaic::ShadeTable shades;
  if (!PrepareShades(shades)) return CannotStart;

  platform::EndOnSignals(&stopRequested);
  RemoveStaleOutput(job);
  ProgressDisplay display(stderr, job.frameCount, ShowBar(job), STDERR_FILENO);
  const ConvertSummary summary = Convert(job, shades, display);
  display.Finish();
  const int status =
      BricksPerFrame(job) ? FinishFolder(summary, job.frameCount) : FinishFootage(summary);
  if (status == Interrupted || status == CannotStart) return status;
  if (const std::string notice = FramesBeyondGapNotice(folder, job.firstFrame + job.frameCount);
      !notice.empty() && !PrintOut(notice))
    return CannotStart;
  return status;
}

int ConvertFootageFile(const Job& job) {
  bool created = false;
  if (job.outputKind == OutputKind::Frames) {
    if (const std::string problem = PrepareOutputFolder(job.output, &created); !problem.empty()) {
      PrintError(job.output + ": " + problem);
      return CannotStart;
    }
  }
  mosaic::ShadeTable shades;
  if (!PrepareShades(shades)) return CannotStart;
  platform::EndOnSignals(&stopRequested);
  RemoveStaleOutput(job);
  ProgressDisplay display(stderr, 0, ShowBar(job), STDERR_FILENO);
  const ConvertSummary summary = ConvertHere(job, shades, display);
  display.Finish();
  const int status = FinishFootage(summary);
  // Footage that could not be read at all leaves no trace: a folder made for it goes, unless
  // something is in it by now (rmdir removes only an empty one).
  if (status == CannotStart && created) ::rmdir(job.output.c_str());
  return status;
}

// A part is a movie part (.mkv, .webm) or a folder's frames; a folder's parts only frames.
std::string PartProblem(const Job& job) {
  const OutputFormat* format = FormatOfName(job.output);
  const bool moviePart =
      job.outputKind == OutputKind::Video && format != nullptr &&
      (std::string(format->container) == "matroska" || std::string(format->container) == "webm");
  if (job.outputKind == OutputKind::Frames || (moviePart && !job.inputIsFolder)) return {};
  if (job.inputIsFolder)
    return job.output + ": a frame folder's part is its frames: give a folder to write them into";
  return job.output + ": a part is a movie part (.mkv, or .webm for VP9) or frames in a folder";
}

// --join PART... --sound-from INPUT OUTPUT.
int JoinMovie(const ParsedOptions& parsed) {
  const std::string& output = parsed.job.output;
  const OutputFormat* format = FormatOfName(output);
  if (format == nullptr || format->kind != OutputKind::Video) {
    PrintError(output + ": not a video file name (.mp4, .mkv, .mov or .webm)");
    return CannotStart;
  }
  // The parts and the input are read until the movie replaces its name at the end.
  struct stat out {};
  if (::stat(output.c_str(), &out) == 0) {
    std::vector<std::string> read = parsed.parts;
    read.push_back(parsed.soundFrom);
    for (const std::string& name : read)
      if (struct stat in{};
          ::stat(name.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        PrintError(output + ": the output would replace " +
                   (name == parsed.soundFrom ? "the input" : "the part " + name));
        return CannotStart;
      }
    // Most likely the movie's name was left out, and the last part taken for it.
    if (media::IsMoviePart(output)) {
      PrintError(output + ": the output would replace a part made by vodu-convert --part; the "
                          "joined movie's name comes last, after --sound-from INPUT");
      return CannotStart;
    }
  }
  platform::EndOnSignals(&stopRequested);
  RemoveStaleOutput(parsed.job);
  media::JoinFailure failure;
  media::MovieNotes notes;
  if (!media::JoinParts(parsed.parts, parsed.soundFrom,
                        {output, format->container, format->audioCodec, false, nullptr, &notes},
                        failure)) {
    PrintError(failure.file + ": " + failure.reason);
    return CannotStart;
  }
  for (const std::string& warning : MovieWarnings(parsed.soundFrom, notes))
    PrintError(warning);
  return AllConverted;
}

// The parts list and the plan are written last, over their names: neither may be a file the run
// reads, input (its stat) or palette file, as a picture or palette named .csv or .pdf could be.
// Empty, or the problem.
std::string PartsReplaceWhatIsRead(const Job& job, const struct stat& input) {
  struct stat palette {};
  // A built-in palette's name ends in neither .csv nor .pdf, so no file of that name matters.
  const bool paletteFile = !job.palette.empty() && ::stat(job.palette.c_str(), &palette) == 0;
  for (const auto& [name, what] :
       {std::pair{&job.partsList, "the parts list"}, std::pair{&job.plan, "the plan"}}) {
    struct stat file {};
    if (name->empty() || ::stat(name->c_str(), &file) != 0) continue;
    const auto same = [&file](const struct stat& other) {
      return other.st_dev == file.st_dev && other.st_ino == file.st_ino;
    };
    if (same(input)) return *name + ": " + what + " would replace the input";
    if (paletteFile && same(palette)) return *name + ": " + what + " would replace the palette";
  }
  return {};
}

// A parts list or plan that cannot be written (its folder missing, not writable, a folder in
// its place) would otherwise fail only after the whole run: each is tried now as it will be
// written at the end, and the trial's temporary file removed. Empty, or the problem.
std::string PartsCannotBeWritten(const Job& job) {
  for (const std::string* name : {&job.partsList, &job.plan}) {
    if (name->empty()) continue;
    const platform::FileReplacement trial(*name);
    if (!trial.Opened().Ok()) return *name + ": " + platform::Describe(trial.Opened());
  }
  return {};
}

} // namespace

int RunConvert(std::span<const std::string_view> args) {
  ParsedOptions parsed = ParseOptions(args);
  if (!parsed.error.empty()) {
    PrintError(parsed.error);
    std::fprintf(stderr, "Try 'vodu-convert --help' for more information.\n");
    return CannotStart;
  }
  if (parsed.help) return PrintOut(HelpText(OnlineProcessors())) ? AllConverted : CannotStart;
  if (parsed.version) return PrintOut(VersionText()) ? AllConverted : CannotStart;
  Job& job = parsed.job;
  if (parsed.join) return JoinMovie(parsed);

  // A folder's problems read as they always have; anything else that exists is footage, whose
  // reader names its own problems.
  struct stat st {};
  if (::stat(job.input.c_str(), &st) != 0) {
    PrintError(job.input + ": " + platform::ErrorText(errno));
    return CannotStart;
  }
  job.inputIsFolder = S_ISDIR(st.st_mode);
  if (job.inputIsFolder) {
    if (const std::string problem = FolderProblem(job.input); !problem.empty()) {
      PrintError(job.input + ": " + problem);
      return CannotStart;
    }
  }
  if (const std::string problem = ChooseDestination(job); !problem.empty()) {
    PrintError(problem);
    std::fprintf(stderr, "Try 'vodu-convert --help' for more information.\n");
    return CannotStart;
  }
  if (const std::string problem = job.part.count > 0 ? PartProblem(job) : ""; !problem.empty()) {
    PrintError(problem);
    return CannotStart;
  }
  if ((job.part.count > 0 || job.split > 1) && FramesHoldOver(job)) {
    PrintError(job.input + ": --palette holds colours from frame to frame here (--hold, --dither "
                           "diffuse), so its parts would not be one stream's frames; give --hold 0 "
                           "and --dither none or ordered for parts");
    return CannotStart;
  }
  // Footage is read while its result is written, and the result replaces its name at the end.
  struct stat out {};
  if (!job.inputIsFolder && ::stat(job.output.c_str(), &out) == 0 && out.st_dev == st.st_dev &&
      out.st_ino == st.st_ino) {
    PrintError(job.output + ": the output would replace the input");
    return CannotStart;
  }
  std::string problem = PartsReplaceWhatIsRead(job, st);
  if (problem.empty()) problem = PartsCannotBeWritten(job);
  if (!problem.empty()) {
    PrintError(problem);
    return CannotStart;
  }
  LoadedPalette palette;
  if (!job.palette.empty()) {
    if (!LoadThePalette(job.palette, palette)) return CannotStart;
    job.loadedPalette = &palette;
  }
  job.jobs = Workers(job);
  job.stop = &stopRequested;
  return job.inputIsFolder ? ConvertFolder(job) : ConvertFootageFile(job);
}

} // namespace vodu::convert
