#include "convert/run.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/complete_frame.h"
#include "convert/converter.h"
#include "convert/destination.h"
#include "convert/footage.h"
#include "convert/memory_budget.h"
#include "convert/memory_limit.h"
#include "convert/options.h"
#include "convert/progress.h"
#include "convert/sequence.h"
#include "engine/engine_start.h"
#include "frames/frame_names.h"
#include "frames/png_writer.h"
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

int Jobs(const Options& options) { return options.jobs != 0 ? options.jobs : OnlineProcessors(); }

// The closing lines of a folder's conversion and its exit status.
int FinishFolder(const ConvertSummary& summary, std::int32_t frameCount) {
  if (summary.failed > 0)
    PrintError(std::to_string(summary.failed) + " of " + std::to_string(frameCount) +
               " frames not converted");
  if (summary.notStarted > 0) {
    PrintError("interrupted; " + std::to_string(summary.notStarted) + " of " +
               std::to_string(frameCount) + " frames not started");
    return Interrupted;
  }
  return summary.failed > 0 ? SomeFailed : AllConverted;
}

int FinishFootage(const FootageSummary& summary) {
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
  return summary.failed > 0 ? SomeFailed : AllConverted;
}

FootageJob MakeFootageJob(const Options& options, const Destination& destination) {
  FootageJob job;
  job.input = options.input;
  job.output = destination.path;
  job.outputKind = destination.kind;
  job.bricks = options.bricks;
  job.crf = options.crf;
  job.preset = options.preset;
  job.gifMaxRate = options.gifRate;
  job.fastPng = options.fast;
  job.skipExisting = options.skipExisting;
  job.jobs = Jobs(options);
  job.memoryBudget = DefaultMemoryBudget();
  job.stop = &stopRequested;
  return job;
}

// Removes what runs killed outright left for this destination: the hidden temporary files of
// converted frames in the frames' folder, or of this one movie, GIF or still beside its name.
// Files that live writers hold are kept.
void RemoveStaleOutput(const Destination& destination, const std::string& inputFolder) {
  if (destination.kind == OutputKind::Frames) {
    frames::RemoveStaleSaves(destination.beside ? inputFolder : destination.path);
    return;
  }
  const std::filesystem::path path(destination.path);
  const std::string base = path.filename();
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  platform::RemoveStaleTemporaries(folder, [&](std::string_view name) { return name == base; });
}

bool ShowBar(const Options& options) { return !options.quiet && ::isatty(STDERR_FILENO) == 1; }

int ConvertFolder(const Options& options, const Destination& destination) {
  const std::string& folder = options.input;
  const std::int32_t frameCount = CountFrames(folder, options.start);
  if (frameCount == 0)
    return PrintOut(NoFirstFrameNotice(folder, options.start)) ? AllConverted : CannotStart;
  if (destination.kind == OutputKind::Frames && !destination.beside) {
    if (const std::string problem = PrepareOutputFolder(destination.path); !problem.empty()) {
      PrintError(destination.path + ": " + problem);
      return CannotStart;
    }
  }
  mosaic::ShadeTable shades;
  if (!PrepareShades(shades)) return CannotStart;

  platform::EndOnSignals(&stopRequested);
  RemoveStaleOutput(destination, folder);
  ProgressDisplay display(stderr, frameCount, ShowBar(options), STDERR_FILENO);
  int status = AllConverted;
  if (destination.kind == OutputKind::Frames) {
    ConvertSettings settings;
    settings.jobs = Jobs(options);
    settings.memoryLimit = MemoryLimit();
    settings.memoryBudget = DefaultMemoryBudget();
    settings.stop = &stopRequested;
    settings.firstFrame = options.start;
    settings.outputFolder = destination.beside ? std::string() : destination.path;
    settings.bricks = options.bricks;
    settings.skipExisting = options.skipExisting;
    settings.fastPng = options.fast;
    const ConvertSummary summary = ConvertFrames(folder, frameCount, shades, settings, display);
    display.Finish();
    status = FinishFolder(summary, frameCount);
  } else {
    FootageJob job = MakeFootageJob(options, destination);
    job.inputIsFolder = true;
    job.firstFrame = options.start;
    job.frameCount = frameCount;
    job.folderRate = options.folderRate;
    // A folder's frames keep their size unless --bricks says otherwise, in a movie as in PNG
    // frames: a brick for each pixel of the first frame.
    if (options.bricks.wide == 0) {
      const std::string first = PathInFolder(folder, frames::SourceFrameName(options.start));
      if (const std::optional<PictureSize> size = PngHeaderSize(first))
        job.bricks = {size->width, size->height};
    }
    const FootageSummary summary = ConvertFootage(job, shades, display);
    display.Finish();
    status = FinishFootage(summary);
  }
  if (status == Interrupted || status == CannotStart) return status;
  if (const std::string notice = FramesBeyondGapNotice(folder, options.start + frameCount);
      !notice.empty() && !PrintOut(notice))
    return CannotStart;
  return status;
}

int ConvertFootageFile(const Options& options, const Destination& destination) {
  bool created = false;
  if (destination.kind == OutputKind::Frames) {
    if (const std::string problem = PrepareOutputFolder(destination.path, &created);
        !problem.empty()) {
      PrintError(destination.path + ": " + problem);
      return CannotStart;
    }
  }
  mosaic::ShadeTable shades;
  if (!PrepareShades(shades)) return CannotStart;
  platform::EndOnSignals(&stopRequested);
  RemoveStaleOutput(destination, {});
  ProgressDisplay display(stderr, 0, ShowBar(options), STDERR_FILENO);
  const FootageSummary summary =
      ConvertFootage(MakeFootageJob(options, destination), shades, display);
  display.Finish();
  const int status = FinishFootage(summary);
  // Footage that could not be read at all leaves no trace: a folder made for it goes, unless
  // something is in it by now (rmdir removes only an empty one).
  if (status == CannotStart && created) ::rmdir(destination.path.c_str());
  return status;
}

} // namespace

int RunConvert(std::span<const std::string_view> args) {
  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.error.empty()) {
    PrintError(parsed.error);
    std::fprintf(stderr, "Try 'vodu-convert --help' for more information.\n");
    return CannotStart;
  }
  const Options& options = parsed.options;
  if (options.help) return PrintOut(HelpText(OnlineProcessors())) ? AllConverted : CannotStart;
  if (options.version) return PrintOut(VersionText()) ? AllConverted : CannotStart;

  // A folder's problems read as they always have; anything else that exists is footage, whose
  // reader names its own problems.
  struct stat st {};
  if (::stat(options.input.c_str(), &st) != 0) {
    PrintError(options.input + ": " + platform::ErrorText(errno));
    return CannotStart;
  }
  const bool inputIsFolder = S_ISDIR(st.st_mode);
  if (inputIsFolder) {
    if (const std::string problem = FolderProblem(options.input); !problem.empty()) {
      PrintError(options.input + ": " + problem);
      return CannotStart;
    }
  }
  const ChosenDestination chosen = ChooseDestination(options, inputIsFolder);
  if (!chosen.error.empty()) {
    PrintError(chosen.error);
    std::fprintf(stderr, "Try 'vodu-convert --help' for more information.\n");
    return CannotStart;
  }
  // Footage is read while its result is written, and the result replaces its name at the end.
  struct stat out {};
  if (!inputIsFolder && ::stat(chosen.destination.path.c_str(), &out) == 0 &&
      out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
    PrintError(chosen.destination.path + ": the output would replace the input");
    return CannotStart;
  }
  return inputIsFolder ? ConvertFolder(options, chosen.destination)
                       : ConvertFootageFile(options, chosen.destination);
}

} // namespace vodu::convert
