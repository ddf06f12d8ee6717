#include "convert/run.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "convert/converter.h"
#include "convert/memory_budget.h"
#include "convert/options.h"
#include "convert/progress.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/shade_table.h"
#include "platform/image.h"
#include "platform/signal_cleanup.h"

namespace vodu::convert {
namespace {

// Set by the first SIGINT: stop after the frames in progress.
std::atomic<bool> stopRequested{false};

void PrintError(const std::string& text) {
  std::fprintf(stderr, "vodu-convert: %s\n", text.c_str());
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
  if (options.help) {
    std::fputs(HelpText(OnlineProcessors()).c_str(), stdout);
    return AllConverted;
  }
  if (options.version) {
    std::printf("%s\n", VersionText().c_str());
    return AllConverted;
  }

  if (const std::string problem = FolderProblem(options.folder); !problem.empty()) {
    PrintError(options.folder + ": " + problem);
    return CannotStart;
  }
  const std::int32_t frameCount = CountFrames(options.folder);
  if (frameCount == 0) {
    std::printf("vodu-convert: no frame-0000.png in %s; nothing to convert\n",
                options.folder.c_str());
    return AllConverted;
  }

  mosaic::ShadeTable shades;
  {
    platform::Image templateImage;
    mosaic::BuildShadeTable(frames::DecodePng, templateImage, shades);
    if (templateImage.Width() != mosaic::BrickSize || templateImage.Height() != mosaic::BrickSize) {
      PrintError("the built-in brick template does not decode");
      return CannotStart;
    }
  }

  platform::EndOnSignals(&stopRequested);
  frames::RemoveStaleSaves(options.folder);
  const bool showBar = !options.quiet && ::isatty(STDERR_FILENO) == 1;
  ProgressDisplay display(stderr, frameCount, showBar, STDERR_FILENO);
  ConvertSettings settings;
  settings.jobs = options.jobs != 0 ? options.jobs : OnlineProcessors();
  settings.memoryBudget = DefaultMemoryBudget();
  settings.stop = &stopRequested;
  const ConvertSummary summary =
      ConvertFrames(options.folder, frameCount, shades, settings, display);
  display.Finish();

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

} // namespace vodu::convert
