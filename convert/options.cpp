#include "convert/options.h"

#include <array>
#include <charconv>
#include <getopt.h>
#include <unistd.h>
#include <vector>

namespace vodu::convert {
namespace {

// Values of the options that have no short form; above every character.
enum LongOnly : int {
  VersionOption = 256,
  BricksOption,
  CrfOption,
  PresetOption,
  GifRateOption,
  StartOption,
  OutputOption,
  SkipExistingOption,
  RateOption,
  FastOption,
};

constexpr std::array<option, 14> LongOptions{{
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VersionOption},
    {"bricks", required_argument, nullptr, BricksOption},
    {"crf", required_argument, nullptr, CrfOption},
    {"preset", required_argument, nullptr, PresetOption},
    {"gif-fps", required_argument, nullptr, GifRateOption},
    {"start", required_argument, nullptr, StartOption},
    {"output", required_argument, nullptr, OutputOption},
    {"skip-existing", no_argument, nullptr, SkipExistingOption},
    {"fps", required_argument, nullptr, RateOption},
    {"fast", no_argument, nullptr, FastOption},
    {nullptr, 0, nullptr, 0},
}};

// The leading ':' makes getopt_long return ':' for a missing value and keeps it silent.
constexpr const char* ShortOptions = ":j:qh";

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

// What a missing value of the option with getopt value id should have been.
const char* ValueWanted(int id) {
  switch (id) {
  case 'j': return "a number of workers";
  case BricksOption: return "a brick count (W or WxH)";
  case CrfOption: return "a quality number";
  case PresetOption: return "a preset name";
  case GifRateOption:
  case RateOption: return "a number of frames per second";
  case StartOption: return "a frame number";
  case OutputOption: return "a folder";
  default: return "a value";
  }
}

const option* OptionWithId(int id) {
  for (const option& entry : LongOptions)
    if (entry.name != nullptr && entry.val == id) return &entry;
  return nullptr;
}

// The message for a long option getopt_long refused: unknown, ambiguous, or given a value it
// does not take. word is the argument as typed, such as "--qu=1".
std::string LongOptionProblem(std::string_view word) {
  const std::string_view name = word.substr(2, word.find('=') - 2);
  std::vector<std::string> matches;
  for (const option& entry : LongOptions) {
    if (entry.name == nullptr) continue;
    const std::string_view candidate = entry.name;
    if (candidate == name) {
      matches.assign(1, entry.name);
      break;
    }
    if (candidate.starts_with(name)) matches.emplace_back(entry.name);
  }
  if (matches.size() == 1) return "--" + matches[0] + " takes no value, not " + Quoted(word);
  if (matches.empty()) return "unknown option " + Quoted(word);
  std::string list;
  for (const std::string& match : matches)
    list += (list.empty() ? "--" : ", --") + match;
  return "option " + Quoted(word) + " is ambiguous (" + list + ")";
}

// Stores the value of the option id into options; the message when the value is refused.
std::string TakeValue(int id, std::string_view value, Options& options) {
  switch (id) {
  case 'j':
    if (ParseWhole(value, 1, MaxJobs, options.jobs)) return {};
    return "--jobs needs a whole number from 1 to " + std::to_string(MaxJobs) + ", not " +
           Quoted(value);
  case BricksOption:
    if (ParseBricks(value, options.bricks)) return {};
    return "--bricks needs W or WxH, whole numbers of bricks from 1 to " +
           std::to_string(MaxBrickSide) + ", not " + Quoted(value);
  case CrfOption:
    if (ParseWhole(value, 0, 51, options.crf)) return {};
    return "--crf needs a whole number from 0 (lossless) to 51, not " + Quoted(value);
  case PresetOption:
    for (const std::string_view preset : Presets)
      if (value == preset) {
        options.preset = value;
        return {};
      }
    return "--preset needs one of ultrafast, superfast, veryfast, faster, fast, medium, slow, "
           "slower, veryslow, placebo, not " +
           Quoted(value);
  case GifRateOption:
    if (ParseRate(value, 1, 50, options.gifRate)) return {};
    return "--gif-fps needs a number of frames per second from 1 to 50, not " + Quoted(value);
  case StartOption:
    if (ParseWhole(value, 0, LastStartFrame, options.start)) return {};
    return "--start needs a frame number from 0 to " + std::to_string(LastStartFrame) + ", not " +
           Quoted(value);
  case OutputOption:
    if (value.empty()) return "--output needs a folder, not ''";
    options.outputFolder = value;
    return {};
  case RateOption:
    if (ParseRate(value, 0.1, 240, options.folderRate)) return {};
    return "--fps needs a number of frames per second from 0.1 to 240, not " + Quoted(value);
  default: return "unknown option";
  }
}

} // namespace

ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  ParsedOptions parsed;
  Options& options = parsed.options;

  std::vector<std::string> words{"vodu-convert"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = int(words.size());

  optind = 0; // glibc: start afresh, also after an earlier parse stopped half-way
  opterr = 0;
  for (;;) {
    const int id = ::getopt_long(argc, argv.data(), ShortOptions, LongOptions.data(), nullptr);
    if (id == -1) break;
    if (id == ':') {
      const option* entry = OptionWithId(optopt);
      const std::string_view word = argv[optind - 1];
      const std::string shown = word.starts_with("--") && entry != nullptr
                                    ? "--" + std::string(entry->name)
                                    : "-" + std::string(1, char(optopt));
      parsed.error = shown + " needs " + ValueWanted(optopt);
      return parsed;
    }
    if (id == '?') {
      const std::string_view word = argv[optind - 1];
      // optopt is 0 for a long option that matched none or several, the option's value for one
      // given a value it does not take, and the character itself for an unknown short option.
      const bool shortKnown = optopt > 0 && optopt < 256 && OptionWithId(optopt) != nullptr;
      if (optopt == 0 || optopt >= 256 || shortKnown)
        parsed.error = LongOptionProblem(word);
      else
        parsed.error = "unknown option " + Quoted("-" + std::string(1, char(optopt)));
      return parsed;
    }
    switch (id) {
    case 'q': options.quiet = true; break;
    case 'h': options.help = true; break;
    case VersionOption: options.version = true; break;
    case SkipExistingOption: options.skipExisting = true; break;
    case FastOption: options.fast = true; break;
    default:
      if (std::string problem = TakeValue(id, optarg, options); !problem.empty()) {
        parsed.error = std::move(problem);
        return parsed;
      }
    }
  }

  const std::span<char*> names(argv.data() + optind, std::size_t(argc - optind));
  if (names.size() > 2) {
    parsed.error = "at most two names can be given, INPUT and OUTPUT ('" + std::string(names[0]) +
                   "', '" + names[1] + "' and '" + names[2] + "')";
    return parsed;
  }
  if (!names.empty()) options.input = names[0];
  if (names.size() == 2) options.output = names[1];
  if (options.input.empty())
    parsed.error = "the folder name is empty";
  else if (names.size() == 2 && options.output.empty())
    parsed.error = "the output name is empty";
  else if (!options.output.empty() && !options.outputFolder.empty())
    parsed.error = "give OUTPUT or --output DIR, not both ('" + options.output + "' and '" +
                   options.outputFolder + "')";
  return parsed;
}

int OnlineProcessors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1) return 1;
  return count > MaxJobs ? MaxJobs : int(count);
}

} // namespace vodu::convert
