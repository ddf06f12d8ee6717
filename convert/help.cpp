// The texts of --help and --version. The help's layout is read by the manual page generator:
// a "Usage:" line, paragraphs, sections headed by a line ending in ':' at column 0, option lines
// indented by two with their text at column 24 and continuation lines indented to it, exit
// status lines "  N    text".
#include <cstdio>
#include <string>

#include "convert/memory_budget.h"
#include "convert/options.h"
#include "convert/output_format.h"

#ifndef VODU_VERSION
#error "VODU_VERSION must name the project's version"
#endif

namespace vodu::convert {

// Builds the whole text afresh on each call from fixed passages and three inserted pieces: the
// list of formats, the list of options and the default memory budget. defaultJobs is handed on to
// OptionHelp and not checked here. Neighbouring literals without a + between them are joined by
// the compiler with nothing in between, so each line needs its own \n; leaving one out runs two
// lines together and upsets the layout the manual page generator reads. The passages after
// FormatHelp() and OptionHelp() start a new line of text, so they rely on both results ending in a
// newline.
std::string HelpText(int defaultJobs) {
  // Holds the longest figure possible: half of the largest 64-bit limit is about 2^63 bytes,
  // printed as "8589934592.0 GiB", which takes 16 characters and the terminating zero. snprintf
  // gets the size as well, so a longer format would be cut short instead of running past the end.
  char budget[32];
  // This is the default for the machine the help runs on, not a Job's own memoryBudget: a limit of
  // 16 GiB reads "8.0 GiB", and a platform limit of 0 reads "1.0 GiB". The cast to double comes
  // before the division to keep the fraction, so half of 3 GiB shows as 1.5 where whole numbers
  // would give 1. One decimal is kept, so a budget under about 51 MiB shows as 0.0.
  std::snprintf(budget, sizeof budget, "%.1f GiB", double(DefaultMemoryBudget()) / (1 << 30));
  // Figures written into these passages restate constants and rules kept elsewhere and have to be
  // changed together with them. The 1028 bytes a pixel are those of FrameBytes, 16 x 16 x 4 for
  // the mosaic and 4 for the decoded frame: a 1920 x 1080 picture takes 2,131,660,800 bytes,
  // nearly 2 GiB. The 12 bytes for footage are FootageBytesPerPixel, the wait and its exception
  // for a lone frame are MemoryBudget::Acquire, and the cut in encoder threads is
  // EncoderThreadsWithin. Exit statuses 129, 130, 141 and 143 are 128 plus the signal's number (1,
  // 2, 13 and 15).
  return "Usage: vodu-convert INPUT [OUTPUT] [OPTION]...\n"
         "   or: vodu-convert [OPTION]... [FOLDER]\n"
         "Turns every pixel of a picture into a 16 x 16 brick with a round stud, as VODU\n"
         "Movie does. INPUT is a folder of frames (frame-0000.png, frame-0001.png, ...)\n"
         "or footage: any video, animated GIF, PNG or WebP, or still image that FFmpeg's\n"
         "libraries read.\n"
         "\n"
         "With a FOLDER alone (default: the current directory) its sequence is converted\n"
         "exactly as VODU Movie does with \"Save\" ticked: frame-0000.png up to the first\n"
         "number whose file is missing, empty or a folder, each converted frame written\n"
         "beside its source as frame-vodu-NNNN.png (same number), replacing a file of\n"
         "that name.\n"
         "\n"
         "Output formats:\n" +
         FormatHelp() +
         "Extensions are told apart without regard to case; any other extension is\n"
         "refused. Footage without OUTPUT goes to NAME-vodu.EXT beside it: with its own\n"
         "extension when that is one of the above, .mp4 otherwise (clip.avi gives\n"
         "clip-vodu.mp4).\n"
         "A movie's mosaic is at most 1024 bricks (16384 pixels) each way, the largest\n"
         "frame libx264 and libvpx-vp9 encode; a larger one is refused before any work.\n"
         "GIFs (up to 65535 pixels) and frames take the full 2047 bricks.\n"
         "\n"
         "Options:\n" +
         OptionHelp(defaultJobs) +
         "Short options combine (-qj4), a value may follow its option or be attached to\n"
         "it (-j4, --jobs=4), and a long option may be shortened to any unique beginning\n"
         "(--sk for --skip-existing). \"--\" ends the options.\n"
         "\n"
         "Progress:\n"
         "On a terminal a progress bar shows the frames done of the known total, the\n"
         "frames per second and the time left; when the total cannot be told (footage\n"
         "whose duration is not known) it shows the frames done and the rate alone. When\n"
         "standard error is not a terminal only problems are printed there.\n"
         "\n"
         "Memory stays bounded: a frame of W x H pixels takes about W x H x 1028 bytes\n"
         "while it is converted (its mosaic has 256 times its pixels). A worker waits\n"
         "before it takes on a frame that would bring the frames in flight past half of\n"
         "the memory (here " +
         std::string(budget) +
         "), unless no other frame is in flight.\n"
         "With --fast a frame of up to 262,144 pixels (512 x 512) takes about W x H x\n"
         "3080 bytes (its filtered rows and their compressed copy beside the mosaic);\n"
         "larger frames are written in bands and take barely more than without.\n"
         "Footage takes about 12 bytes for each pixel of its own frames besides (decoding\n"
         "and colour conversion); footage of which two frames with their mosaics do not\n"
         "fit in the memory the machine allows is refused before it is decoded. A movie's\n"
         "encoder takes memory of its own (libx264 at 1920 x 1072 with preset medium\n"
         "about 420 MiB on one thread and 30 MiB for each further one): its threads are\n"
         "cut so that it fits beside two frames, the frames in flight keep to half of\n"
         "what is left, and a movie whose encoder cannot fit is refused before its first\n"
         "frame (\"not enough memory for its encoder\").\n"
         "\n"
         "Messages:\n"
         "Problems are named on standard error with the file and the reason, such as\n"
         "  vodu-convert: frame-0003.png: not a PNG file\n"
         "  vodu-convert: clip.mp4: no video stream\n"
         "  vodu-convert: out.avi: unknown output extension '.avi'; known: ...\n"
         "  vodu-convert: write error: No space left on device\n"
         "A frame that cannot be read, decoded, converted or written is skipped: no file\n"
         "is written for it and an existing frame-vodu-NNNN.png of that number keeps its\n"
         "content; the other frames are still converted. A frame whose image data is\n"
         "damaged or cut off is converted from the rows before the damage, as the player\n"
         "shows it, with a warning; so is a damaged packet in the middle of a video. The\n"
         "frames to convert are counted once at the start; a frame that has gone or\n"
         "cannot be read by the time its turn comes is a problem like any other. Every\n"
         "file is written under a temporary name beside its own and renamed when\n"
         "complete, so nothing half-written is left under the output name.\n"
         "\n"
         "Parts:\n"
         "A movie made in parts (--split, --part and --join) has the frames and frame\n"
         "times of one made in one stream, and its sound is the input's, added once. The\n"
         "parts of a plain run are temporary files beside the movie; a run in parts that\n"
         "is stopped keeps its frames from the first up to the first one not made. A\n"
         "palette held from frame to frame (--hold above 0, --dither diffuse) is made in\n"
         "one stream, and refused with --part and --split. The Slurm batch script and\n"
         "the GNU parallel line for parts on many machines are in\n"
         "/usr/share/doc/vodu-movie/examples/.\n"
         "\n"
         "Notices go to standard output: a folder without its first frame (naming the\n"
         "first frame there and the --start that converts from it), and frames beyond a\n"
         "gap that ends the sequence.\n"
         "\n"
         "Exit status:\n"
         "  0    every frame converted; also when FOLDER holds no first frame (a notice\n"
         "       says so and nothing is written)\n"
         "  1    some frames could not be converted (each is named on standard error)\n"
         "  2    bad options, output name or palette file (named with the line at\n"
         "       fault); an INPUT that does not exist or cannot be read or used (no video\n"
         "       stream, an encoder that is not available); an output folder that cannot\n"
         "       be written; standard output that cannot be written; a parts list or plan\n"
         "       that cannot be written or is asked for more than one picture; parts that\n"
         "       do not fit together (--join)\n"
         "  130  interrupted (Ctrl+C): the frames in progress are finished and no more\n"
         "       are started, nor a parts list or plan (one in progress is not kept); a\n"
         "       second Ctrl+C stops at once and removes the unfinished files\n"
         "  129  ended at once by SIGHUP; the unfinished files are removed\n"
         "  141  ended at once by SIGPIPE; the unfinished files are removed\n"
         "  143  ended at once by SIGTERM; the unfinished files are removed\n"
         "A conversion killed outright leaves a hidden .frame-vodu-NNNN.png.XXXXXX (or\n"
         ".NAME.XXXXXX beside a movie, GIF or still NAME); the next run that writes\n"
         "those frames or that NAME removes it.\n";
}

// The first piece is made a std::string because + cannot join two plain literals. VODU_VERSION
// must therefore expand to a quoted string: a bare 1.2.3 passes the #ifndef check above but does
// not compile here. The result has no newline at its end, unlike HelpText, whose last line brings
// its own.
std::string VersionText() { return std::string("vodu-convert ") + VODU_VERSION; }

} // namespace vodu::convert
