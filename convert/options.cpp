#include "convert/options.h"

#include <array>
#include <cctype>
#include <charconv>
#include <getopt.h>
#include <utility>
#include <vector>

#include "convert/split.h"

namespace vodu::convert {
namespace {

constexpr int MaxPartCount = 1000000; // --part's N

constexpr std::array<std::string_view, 10> Presets{"ultrafast", "superfast", "veryfast", "faster",
                                                   "fast",      "medium",    "slow",     "slower",
                                                   "veryslow",  "placebo"};

// The whole of text as a number from low to high, or false.
template <typename Number>
bool ParseWhole(std::string_view text, Number low, Number high, Number& value) {
  Number parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// Digits with an optional fraction ("12", "23.976"); no sign, exponent, infinity or NaN.
bool ParseRate(std::string_view text, double low, double high, double& value) {
  double parsed = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::fixed);
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (!(parsed >= low && parsed <= high)) return false;
  value = parsed;
  return true;
}

// "W" or "WxH" (x or X), each side 1..MaxBrickSide bricks.
bool ParseBricks(std::string_view text, BrickCount& bricks) {
  const std::size_t cross = text.find_first_of("xX");
  BrickCount parsed;
  if (!ParseWhole(text.substr(0, cross), 1, MaxBrickSide, parsed.wide)) return false;
  if (cross != std::string_view::npos &&
      !ParseWhole(text.substr(cross + 1), 1, MaxBrickSide, parsed.high))
    return false;
  bricks = parsed;
  return true;
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text);
  quoted.push_back('\'');
  return quoted;
}

std::string Refused(std::string_view what, std::string_view value) {
  return std::string(what) + ", not " + Quoted(value);
}

// Whether name ends in extension (".csv"), without regard to case, after at least one character.
bool EndsIn(std::string_view name, std::string_view extension) {
  if (name.size() <= extension.size()) return false;
  const std::string_view tail = name.substr(name.size() - extension.size());
  for (std::size_t k = 0; k < tail.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(tail[k])) != extension[k]) return false;
  return true;
}

void NeedsPalette(ParsedOptions& parsed, const char* option) {
  if (parsed.needsPalette.empty()) parsed.needsPalette = option;
}

constexpr std::array<OptionRow, 22> Rows{{
    {"jobs", 'j', "N", "a number of workers",
     [](std::string_view v, ParsedOptions& p) {
       if (ParseWhole(v, 1, MaxJobs, p.job.jobs)) return std::string();
       return Refused("--jobs needs a whole number from 1 to " + std::to_string(MaxJobs), v);
     },
     "convert with N workers, one frame each at a time\n"
     "(default: one per online processor, here {jobs})"},
    {"quiet", 'q', nullptr, nullptr,
     [](std::string_view, ParsedOptions& p) { return p.job.quiet = true, std::string(); },
     "show no progress bar"},
    {"bricks", 0, "W", "a brick count (W or WxH)",
     [](std::string_view v, ParsedOptions& p) {
       if (ParseBricks(v, p.job.bricks)) return std::string();
       return Refused("--bricks needs W or WxH, whole numbers of bricks from 1 to " +
                          std::to_string(MaxBrickSide),
                      v);
     },
     "make the mosaic W bricks across, its height from the\n"
     "picture's aspect ratio, rounded; each frame is first\n"
     "reduced to that many pixels by area averaging\n"
     "@WxH\tmake the mosaic W x H bricks (1 to 2047 each way).\n"
     "Default: a folder's frames are not resampled; footage\n"
     "keeps its size, a brick for each 16 x 16 pixels (1920 x\n"
     "1080 gives 120 x 67 bricks, a 1920 x 1072 movie)"},
    {"crf", 0, "N", "a quality number",
     [](std::string_view v, ParsedOptions& p) {
       if (ParseWhole(v, 0, 51, p.job.crf)) return std::string();
       return Refused("--crf needs a whole number from 0 (lossless) to 51", v);
     },
     "video quality, 0 (lossless) to 51 (worst); default 23"},
    {"preset", 0, "NAME", "a preset name",
     [](std::string_view v, ParsedOptions& p) {
       for (const std::string_view preset : Presets)
         if (v == preset) return p.job.preset = v, std::string();
       return Refused("--preset needs one of ultrafast, superfast, veryfast, faster, fast, "
                      "medium, slow, slower, veryslow, placebo",
                      v);
     },
     "H.264 speed against size: ultrafast, superfast,\n"
     "veryfast, faster, fast, medium, slow, slower, veryslow\n"
     "or placebo; default medium"},
    {"gif-fps", 0, "N", "a number of frames per second",
     [](std::string_view v, ParsedOptions& p) {
       if (ParseRate(v, 1, 50, p.job.gifRate)) return std::string();
       return Refused("--gif-fps needs a number of frames per second from 1 to 50", v);
     },
     "a GIF's frame rate at most N, 1 to 50 (default 15):\n"
     "faster footage drops frames evenly"},
    {"fps", 0, "N", "a number of frames per second",
     [](std::string_view v, ParsedOptions& p) {
       if (ParseRate(v, 0.1, 240, p.job.folderRate)) return std::string();
       return Refused("--fps needs a number of frames per second from 0.1 to 240", v);
     },
     "frames per second of a movie made from a frame folder\n"
     "(0.1 to 240; default 10, the player's starting rate)"},
    {"start", 0, "N", "a frame number",
     [](std::string_view v, ParsedOptions& p) {
       if (ParseWhole(v, 0, LastStartFrame, p.job.firstFrame)) return std::string();
       return Refused("--start needs a frame number from 0 to " + std::to_string(LastStartFrame),
                      v);
     },
     "a frame folder's sequence starts at frame-N (default 0)"},
    {"output", 0, "DIR", "a folder",
     [](std::string_view v, ParsedOptions& p) {
       if (v.empty()) return std::string("--output needs a folder, not ''");
       return p.job.outputFolder = v, std::string();
     },
     "write the converted PNG frames into DIR instead of\n"
     "beside their sources; DIR is created when missing (its\n"
     "parent must exist)"},
    {"skip-existing", 0, nullptr, nullptr,
     [](std::string_view, ParsedOptions& p) { return p.job.skipExisting = true, std::string(); },
     "keep each converted frame that is already complete (its\n"
     "header holds the mosaic's size, its end is intact) and\n"
     "redo the others, to resume an interrupted run"},
    {"fast", 0, nullptr, nullptr,
     [](std::string_view, ParsedOptions& p) { return p.job.fast = true, std::string(); },
     "write PNG frames (folders and footage to frames) in a\n"
     "small part of the time, and smaller: each row stored\n"
     "as its difference from the row above unless another\n"
     "filter does far better, compressed by a coder that\n"
     "finds the bricks' repeats (libdeflate's level 7 for\n"
     "grain), idle workers sharing the last frames.\n"
     "Same pixels, same 8-bit RGBA with IHDR, IDAT and IEND\n"
     "only; the bytes differ from the player's saved files"},
    {"part", 0, "I/N", "a part (I/N)",
     [](std::string_view v, ParsedOptions& p) {
       const std::size_t slash = v.find('/');
       PartOf part;
       if (slash != std::string_view::npos &&
           ParseWhole(v.substr(slash + 1), 1, MaxPartCount, part.count) &&
           ParseWhole(v.substr(0, slash), 0, part.count - 1, part.index))
         return p.job.part = part, std::string();
       return Refused("--part needs I/N, part I (from 0) of N, whole numbers with I below N", v);
     },
     "convert only part I (from 0) of N equal ranges of\n"
     "INPUT's frames, for Slurm, GNU parallel and the like:\n"
     "a movie part (.mkv, or .webm for VP9) without sound,\n"
     "for --join, or into a folder exactly those frames",
     true},
    {"join", 0, nullptr, nullptr,
     [](std::string_view, ParsedOptions& p) { return p.join = true, std::string(); },
     "join the movie parts PART... (--part's, in any order)\n"
     "into OUTPUT without encoding them again, with the\n"
     "sound of --sound-from INPUT: vodu-convert --join\n"
     "PART... --sound-from INPUT OUTPUT; parts missing, given\n"
     "twice, of other settings or input, or cut short are\n"
     "refused and nothing is written",
     true},
    {"sound-from", 0, "INPUT", "the footage the parts were made of",
     [](std::string_view v, ParsedOptions& p) {
       if (v.empty()) return std::string("--sound-from needs the parts' INPUT, not ''");
       return p.soundFrom = v, std::string();
     },
     "the footage the parts were made of (--join)", true},
    {"split", 0, "N", "a number of parts",
     [](std::string_view v, ParsedOptions& p) {
       if (ParseWhole(v, 1, MaxParts, p.job.split)) return std::string();
       return Refused("--split needs a whole number of parts from 1 to " + std::to_string(MaxParts),
                      v);
     },
     "make a movie from footage here in N parts at once,\n"
     "joined at the end (1 to 99; 1: one encoder for the\n"
     "whole movie).\n"
     "{split}",
     true},
    {"palette", 0, "NAME", "a palette name or file",
     [](std::string_view v, ParsedOptions& p) {
       if (v.empty()) return std::string("--palette needs solid, grey or a palette file, not ''");
       return p.job.palette = v, std::string();
     },
     "give every brick the nearest colour of a palette (the\n"
     "least difference in Oklab, exact): solid, the solid\n"
     "colours 1 x 1 bricks and plates are made in today, or\n"
     "grey, its greys with black and white\n"
     "@FILE\ta palette of one's own: a GIMP palette (.gpl) or\n"
     "lines of #rrggbb and a name. A bad file is refused\n"
     "with the line at fault. A file named solid or grey\n"
     "is given as ./solid or ./grey"},
    {"dither", 0, "MODE", "none, ordered or diffuse",
     [](std::string_view v, ParsedOptions& p) {
       NeedsPalette(p, "--dither");
       if (v == "none") return p.job.mapping.dither = mosaic::DitherMode::None, std::string();
       if (v == "ordered") return p.job.mapping.dither = mosaic::DitherMode::Ordered, std::string();
       if (v == "diffuse") return p.job.mapping.dither = mosaic::DitherMode::Diffuse, std::string();
       return Refused("--dither needs none, ordered or diffuse", v);
     },
     "with --palette: none (default), each brick its nearest\n"
     "colour; ordered, a fixed 8 x 8 mask, the same in every\n"
     "frame; diffuse, error diffusion (Floyd-Steinberg),\n"
     "in footage only where the picture changed"},
    {"hold", 0, "D", "a colour difference",
     [](std::string_view v, ParsedOptions& p) {
       NeedsPalette(p, "--hold");
       if (ParseRate(v, 0, mosaic::MaxHoldTolerance, p.job.mapping.hold)) return std::string();
       return Refused("--hold needs a colour difference from 0 to 100", v);
     },
     "with --palette, footage: a brick keeps its colour from\n"
     "the frame before while that colour is at most D farther\n"
     "from the brick's than the nearest is (Oklab x 100;\n"
     "default 2, 0 turns it off), so grain does not flicker"},
    {"parts-list", 0, "FILE", "a .csv file name",
     [](std::string_view v, ParsedOptions& p) {
       NeedsPalette(p, "--parts-list");
       if (!EndsIn(v, ".csv")) return Refused("--parts-list needs a file name ending in .csv", v);
       return p.job.partsList = v, std::string();
     },
     "with --palette and a single picture (a .png OUTPUT or\n"
     "an INPUT of one frame): write its parts list, one row\n"
     "per colour used (number, name, hex, count)"},
    {"plan", 0, "FILE", "a .pdf file name",
     [](std::string_view v, ParsedOptions& p) {
       NeedsPalette(p, "--plan");
       if (!EndsIn(v, ".pdf")) return Refused("--plan needs a file name ending in .pdf", v);
       return p.job.plan = v, std::string();
     },
     "with --palette and a single picture: write a building\n"
     "plan, the parts list and then a page for each section\n"
     "of 16 x 16 bricks, every brick marked with its colour's\n"
     "number"},
    {"help", 'h', nullptr, nullptr,
     [](std::string_view, ParsedOptions& p) { return p.help = true, std::string(); },
     "show this help and exit"},
    {"version", 0, nullptr, nullptr,
     [](std::string_view, ParsedOptions& p) { return p.version = true, std::string(); },
     "show the version and exit"},
}};

// getopt_long's value for row k: its letter, or a number above every character.
int IdOf(std::size_t k) { return Rows[k].letter != 0 ? Rows[k].letter : 256 + int(k); }

const OptionRow* RowWithId(int id) {
  for (std::size_t k = 0; k < Rows.size(); ++k)
    if (IdOf(k) == id) return &Rows[k];
  return nullptr;
}

// The message for a long option getopt_long refused: unknown, ambiguous, or given a value it
// does not take. word is the argument as typed, such as "--qu=1".
std::string LongOptionProblem(std::string_view word) {
  const std::string_view name = word.substr(2, word.find('=') - 2);
  std::vector<std::string> matches;
  for (const OptionRow& row : Rows) {
    const std::string_view candidate = row.name;
    if (candidate == name) {
      matches.assign(1, row.name);
      break;
    }
    if (!row.whole && candidate.starts_with(name)) matches.emplace_back(row.name);
  }
  if (matches.size() == 1) return "--" + matches[0] + " takes no value, not " + Quoted(word);
  if (matches.empty()) return "unknown option " + Quoted(word);
  std::string list;
  for (const std::string& match : matches)
    list += (list.empty() ? "--" : ", --") + match;
  return "option " + Quoted(word) + " is ambiguous (" + list + ")";
}

// getopt_long takes any unique beginning of a long option; the options taken by their whole
// name only must not make an older option's abbreviation ambiguous, nor be abbreviated
// themselves. Each abbreviation of exactly one other option is written out in words; one that
// begins only options taken whole is refused. Empty, or the message.
// typed keeps each written-out word's own text, for the messages.
std::string ExpandAbbreviations(std::vector<std::string>& words,
                                std::vector<std::pair<std::string, std::string>>& typed) {
  for (std::size_t k = 1; k < words.size(); ++k) {
    std::string& word = words[k];
    if (word == "--") break;
    if (!word.starts_with("--") || word.size() == 2) continue;
    const std::size_t end = std::min(word.find('='), word.size());
    const std::string_view name = std::string_view(word).substr(2, end - 2);
    const OptionRow* only = nullptr;
    int others = 0;
    bool beginsWhole = false;
    bool exact = false;
    for (const OptionRow& row : Rows) {
      const std::string_view candidate = row.name;
      exact = exact || candidate == name;
      if (!candidate.starts_with(name)) continue;
      if (row.whole) {
        beginsWhole = true;
        continue;
      }
      only = &row;
      ++others;
    }
    if (exact) continue;
    if (others == 1) {
      std::string written = "--" + std::string(only->name) + word.substr(end);
      typed.emplace_back(written, word);
      word = std::move(written);
    } else if (others == 0 && beginsWhole)
      return "unknown option " + Quoted(word);
  }
  return {};
}

constexpr std::size_t TextColumn = 24; // where an option's text starts in --help

// "  -j, --jobs N" or "      --fps N", padded to the help's text column, or followed by a
// newline and the column's indent when longer.
std::string UsageColumn(const OptionRow& row, std::string_view value) {
  std::string usage = row.letter != 0 ? std::string("  -") + row.letter + ", --" : "      --";
  usage += row.name;
  if (!value.empty()) usage.append(" ").append(value);
  if (usage.size() + 2 > TextColumn) return usage + "\n" + std::string(TextColumn, ' ');
  return usage + std::string(TextColumn - usage.size(), ' ');
}

} // namespace

std::span<const OptionRow> OptionRows() { return Rows; }

ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  ParsedOptions parsed;
  Job& job = parsed.job;

  // The leading ':' makes getopt_long return ':' for a missing value and keeps it silent.
  std::string shortOptions = ":";
  std::vector<option> longOptions;
  for (std::size_t k = 0; k < Rows.size(); ++k) {
    const OptionRow& row = Rows[k];
    longOptions.push_back(
        {row.name, row.value != nullptr ? required_argument : no_argument, nullptr, IdOf(k)});
    if (row.letter != 0) {
      shortOptions += row.letter;
      if (row.value != nullptr) shortOptions += ':';
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> words{"vodu-convert"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> typed;
  if (std::string problem = ExpandAbbreviations(words, typed); !problem.empty()) {
    parsed.error = std::move(problem);
    return parsed;
  }
  // The word as the user typed it, for a message.
  const auto asTyped = [&typed](std::string_view word) {
    for (const auto& [written, own] : typed)
      if (written == word) return std::string_view(own);
    return word;
  };
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = int(words.size());

  optind = 0; // glibc: start afresh, also after an earlier parse stopped half-way
  opterr = 0;
  for (;;) {
    const int id =
        ::getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (id == -1) break;
    if (id == ':') {
      const OptionRow* row = RowWithId(optopt);
      const std::string_view word = asTyped(argv[optind - 1]);
      const std::string shown = word.starts_with("--") && row != nullptr
                                    ? "--" + std::string(row->name)
                                    : "-" + std::string(1, char(optopt));
      parsed.error = shown + " needs " + (row != nullptr ? row->wanted : "a value");
      return parsed;
    }
    const OptionRow* row = id == '?' ? nullptr : RowWithId(id);
    if (row == nullptr) {
      const std::string_view word = asTyped(argv[optind - 1]);
      // optopt is 0 for a long option that matched none or several, the option's value for one
      // given a value it does not take, and the character itself for an unknown short option.
      const bool shortKnown = optopt > 0 && optopt < 256 && RowWithId(optopt) != nullptr;
      if (optopt == 0 || optopt >= 256 || shortKnown)
        parsed.error = LongOptionProblem(word);
      else
        parsed.error = "unknown option " + Quoted("-" + std::string(1, char(optopt)));
      return parsed;
    }
    if (std::string problem = row->take(optarg != nullptr ? optarg : "", parsed);
        !problem.empty()) {
      parsed.error = std::move(problem);
      return parsed;
    }
  }

  const std::span<char*> names(argv.data() + optind, std::size_t(argc - optind));
  if (parsed.join) {
    if (job.part.count > 0 || job.split > 0) {
      parsed.error = "--join takes no --part or --split";
      return parsed;
    }
    if (!parsed.needsPalette.empty() || !job.palette.empty()) {
      parsed.error = "--join takes no " +
                     (parsed.needsPalette.empty() ? "--palette" : parsed.needsPalette) +
                     ": it copies the parts' frames as they are";
      return parsed;
    }
    if (names.size() < 2 || parsed.soundFrom.empty()) {
      parsed.error = "--join needs PART... --sound-from INPUT OUTPUT";
      return parsed;
    }
    parsed.parts.assign(names.begin(), names.end() - 1);
    job.output = names.back();
    for (const std::string& name : parsed.parts)
      if (name.empty()) parsed.error = "a part's name is empty";
    if (job.output.empty()) parsed.error = "the output name is empty";
    return parsed;
  }
  if (!parsed.soundFrom.empty()) {
    parsed.error = "--sound-from goes with --join";
    return parsed;
  }
  if (job.part.count > 0 && job.split > 0) {
    parsed.error = "give --part or --split, not both";
    return parsed;
  }
  if (names.size() > 2) {
    parsed.error = "at most two names can be given, INPUT and OUTPUT ('" + std::string(names[0]) +
                   "', '" + names[1] + "' and '" + names[2] + "')";
    return parsed;
  }
  if (!names.empty()) job.input = names[0];
  if (names.size() == 2) job.output = names[1];
  if (job.input.empty())
    parsed.error = "the folder name is empty";
  else if (names.size() == 2 && job.output.empty())
    parsed.error = "the output name is empty";
  else if (!parsed.needsPalette.empty() && job.palette.empty())
    parsed.error = parsed.needsPalette + " needs --palette NAME or FILE";
  else if (!job.output.empty() && !job.outputFolder.empty())
    parsed.error = "give OUTPUT or --output DIR, not both ('" + job.output + "' and '" +
                   job.outputFolder + "')";
  return parsed;
}

std::string OptionHelp(int defaultJobs) {
  std::string text;
  for (const OptionRow& row : Rows) {
    std::string_view help = row.help;
    std::string_view value = row.value != nullptr ? row.value : "";
    bool start = true;
    while (!help.empty()) {
      const std::size_t end = help.find('\n');
      std::string_view line = help.substr(0, end);
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
      if (line.starts_with('@')) {
        const std::size_t tab = line.find('\t');
        value = line.substr(1, tab - 1);
        line = line.substr(tab + 1);
        start = true;
      }
      text += start ? UsageColumn(row, value) : std::string(TextColumn, ' ');
      start = false;
      std::string filled(line);
      if (const std::size_t at = filled.find("{jobs}"); at != std::string::npos)
        filled.replace(at, 6, std::to_string(defaultJobs));
      if (const std::size_t at = filled.find("{split}"); at != std::string::npos) {
        std::string words = SplitHelp(defaultJobs);
        for (std::size_t k = words.find('\n'); k != std::string::npos; k = words.find('\n', k))
          words.insert(++k, std::string(TextColumn, ' '));
        filled.replace(at, 7, words);
      }
      text.append(filled).push_back('\n');
    }
  }
  return text;
}

} // namespace vodu::convert
