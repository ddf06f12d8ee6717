/*
 * A constant table ties file extensions to a kind of output, a container, codecs and an opener
 * function, and the lookups here search it from the top. OpenOutput picks a row from the job's
 * kind and output name, then calls that row's opener with the row itself, so one opener can serve
 * several containers. The help text and the list of extensions come from the same rows, so table
 * order is also the order users read.
 */
#include "convert/output_format.h"

#include <array>
#include <strings.h>

#include "media/footage_writer.h"
#include "media/gif_writer.h"

namespace vodu::convert {

// Each output's file defines its opener.
std::unique_ptr<Output> OpenFramesOutput(const OutputFormat&, const OutputContext&, OutputFailure&);
std::unique_ptr<Output> OpenStillOutput(const OutputFormat&, const OutputContext&, OutputFailure&);
std::unique_ptr<Output> OpenMovieOutput(const OutputFormat&, const OutputContext&, OutputFailure&);
std::unique_ptr<Output> OpenGifOutput(const OutputFormat&, const OutputContext&, OutputFailure&);

namespace {

// Shared by three neighbouring rows, which FormatHelp therefore joins into one entry.
constexpr const char* MovieHelp = "H.264 video at the input's frame rate, its sound kept";

// Row order matters: FormatOfKind returns the first row of a kind and falls back on row 0, and
// only adjacent rows with equal help are joined. A row that shares its help with the one before
// needs an extension, because FormatHelp appends it unchecked.
constexpr std::array<OutputFormat, 7> Formats{{
    {nullptr, OutputKind::Frames, nullptr, nullptr, nullptr, 0, OpenFramesOutput,
     "PNG frames named frame-vodu-NNNN.png in that folder: an\n"
     "existing folder, or a name ending in '/', created when\n"
     "missing (its parent must exist)"},
    {".mp4", OutputKind::Video, "mp4", "libx264", "aac", media::LargestVideoSide, OpenMovieOutput,
     MovieHelp},
    {".mkv", OutputKind::Video, "matroska", "libx264", "aac", media::LargestVideoSide,
     OpenMovieOutput, MovieHelp},
    {".mov", OutputKind::Video, "mov", "libx264", "aac", media::LargestVideoSide, OpenMovieOutput,
     MovieHelp},
    {".webm", OutputKind::Video, "webm", "libvpx-vp9", "libopus", media::LargestVideoSide,
     OpenMovieOutput, "VP9 video, its sound kept"},
    {".gif", OutputKind::Gif, "gif", "gif", nullptr, media::GifLargestSide, OpenGifOutput,
     "an animated GIF with a palette made for it"},
    {".png", OutputKind::Still, nullptr, nullptr, nullptr, 0, OpenStillOutput,
     "one still: the first frame"},
}};

} // namespace

std::span<const OutputFormat> OutputFormats() { return Formats; }

// The result is a view into name and must not outlive its characters.
std::string_view Extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  // Cutting at the last slash first keeps a folder's dot out of the search: "shots.v2/clip" has no
  // extension.
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return last.substr(dot);
}

const OutputFormat* FormatOfName(std::string_view name) {
  // strcasecmp needs a terminated string, which a view does not promise, hence the copy.
  const std::string extension(Extension(name));
  if (extension.empty()) return nullptr;
  for (const OutputFormat& format : Formats)
    if (format.extension != nullptr && ::strcasecmp(extension.c_str(), format.extension) == 0)
      return &format;
  return nullptr;
}

const OutputFormat& FormatOfKind(OutputKind kind) {
  for (const OutputFormat& format : Formats)
    if (format.kind == kind) return format;
  return Formats[0];
}

std::string KnownExtensions() {
  std::string list;
  for (const OutputFormat& format : Formats) {
    if (format.extension == nullptr) continue;
    if (!list.empty()) list += ' ';
    list += format.extension;
  }
  return list;
}

std::string FormatHelp() {
  constexpr std::size_t TextColumn = 24;
  std::string text;
  for (std::size_t k = 0; k < Formats.size();) {
    std::string names = Formats[k].extension != nullptr ? Formats[k].extension : "FOLDER/";
    std::size_t next = k + 1;
    // Compares the text, not the pointers, and leaves next at the first row with other help, where
    // the outer loop resumes.
    for (; next < Formats.size() && std::string_view(Formats[next].help) == Formats[k].help; ++next)
      names.append(", ").append(Formats[next].extension);
    std::string_view help = Formats[k].help;
    std::string column = "  " + names;
    // "  .mp4, .mkv, .mov" is 18 characters and gets 6 spaces; resize would cut a list longer than
    // 24.
    column.resize(TextColumn, ' ');
    for (bool first = true; !help.empty(); first = false) {
      const std::size_t end = help.find('\n');
      text += first ? column : std::string(TextColumn, ' ');
      text.append(help.substr(0, end)).push_back('\n');
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
    k = next;
  }
  return text;
}

std::unique_ptr<Output> OpenOutput(const OutputContext& context, OutputFailure& failure) {
  const Job& job = context.job;
  const OutputFormat* format =
      job.outputKind == OutputKind::Frames ? nullptr : FormatOfName(job.output);
  // A movie's container comes from its name; a GIF or a still is written whatever the name.
  if (format == nullptr || format->kind != job.outputKind) {
    if (job.outputKind == OutputKind::Video) {
      failure = {job.output, "not a video file name (.mp4, .mkv, .mov or .webm)"};
      return nullptr;
    }
    // Only a folder, a GIF or a still gets here, and each has a single row, so the first match is
    // the right one.
    format = &FormatOfKind(job.outputKind);
  }
  return format->open(*format, context, failure);
}

} // namespace vodu::convert
