/*
 * Parses tqxhost's command line into HostOptions and builds its help text. ParseOptions walks the
 * arguments once. Plain words and "-" name the input file, and "--" ends the options. Every other
 * argument goes through OptionArgument as "--name=value" or "--name value" and is matched by name
 * to a small parser that checks the range and writes its own error. Synthetic-only options are
 * noted as they come and rejected after the loop unless --synthetic was given, so their place on
 * the command line does not matter.
 */
#include "tools/tqxhost/options.h"

#include <charconv>
#include <optional>

#include "tools/common/option_argument.h"
#include "tools/common/parse_number.h"
#include "tools/tqxhost/feed_errors.h"

namespace tqx::tqxhost {

namespace {

// Bounds that keep every time computation far from overflow.
constexpr double kLongestSeconds = 1e7;
// Zero is allowed apart from these bounds and means as fast as possible, so kLowestRate only rules
// out tiny positive rates.
constexpr double kHighestRate = 1e6;
constexpr double kLowestRate = 0.001;

// allow_zero separates --linger, where 0 means no lingering, from --duration, where 0 is refused.
// For example "--linger 0" passes, while "--duration 0" reports "expected more than 0 to 10000000
// seconds".
bool ParseSeconds(const std::string& option, const std::string& text, bool allow_zero,
                  double* value, std::string* error) {
  std::string why;
  double seconds = 0;
  if (!tools::ParseDouble(text, &seconds, &why)) {
    *error = option + ": " + why;
    return false;
  }
  if (seconds < 0 || (!allow_zero && seconds == 0) || seconds > kLongestSeconds) {
    *error = option + ": " + text + " is out of range (expected " +
             (allow_zero ? "0" : "more than 0") + " to 10000000 seconds)";
    return false;
  }
  *value = seconds;
  return true;
}

bool ParseCount(const std::string& option, const std::string& text, uint64_t* value,
                std::string* error) {
  uint64_t count = 0;
  const char* end = text.data() + text.size();
  // For an unsigned type from_chars takes no sign, so "-1" fails. It reports values past 2^64-1 as
  // an error, and the check on stop rejects trailing text such as "10s".
  auto [stop, status] = std::from_chars(text.data(), end, count);
  if (text.empty() || status != std::errc() || stop != end) {
    *error = option + ": \"" + text + "\" is not a whole number of 0 or more";
    return false;
  }
  *value = count;
  return true;
}

bool ParseWindow(const std::string& text, uint64_t* value, std::string* error) {
  std::string_view digits = text;
  int base = 10;
  // The prefix is stripped only when digits follow it, so "0x" alone stays decimal and fails at
  // the 'x'. "0x1f" is read in base 16 as 31.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint64_t window = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, status] = std::from_chars(digits.data(), end, window, base);
  // Zero is refused because a null window has its own flag, --no-window.
  if (digits.empty() || status != std::errc() || stop != end || window == 0) {
    *error = "--window: \"" + text +
             "\" is not a non-zero decimal or 0x hexadecimal value (use --no-window for null)";
    return false;
  }
  *value = window;
  return true;
}

// Splits at every comma and refuses any empty piece, such as "A,,B", a leading comma or a trailing
// "A,". "A,B" gives A and B, and duplicates are kept.
bool ParseSymbols(const std::string& text, std::vector<std::string>* symbols, std::string* error) {
  std::vector<std::string> list;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // For the last piece comma is npos, so the length is huge and substr takes the rest of the
    // text.
    std::string symbol = text.substr(start, comma - start);
    if (symbol.empty()) {
      *error = "--symbols: \"" + text + "\" has an empty symbol (expected names such as A,B,C)";
      return false;
    }
    list.push_back(symbol);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *symbols = std::move(list);
  return true;
}

}  // namespace

ParseOutcome ParseOptions(const std::vector<std::string>& args, HostOptions* options,
                          std::string* error) {
  std::optional<std::string> input;
  std::vector<std::string> synthetic_only;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& given = args[i];
    if (given == "-h" || given == "--help") return ParseOutcome::kHelp;
    // A lone "-" means standard input and an empty argument counts as a file name, neither being
    // an option.
    if (given == "-" || given.empty() || given[0] != '-') {
      if (input) {
        *error = "more than one input file (" + *input + ", " + given + ")";
        return ParseOutcome::kError;
      }
      input = given;
      continue;
    }
    if (given == "--") {
      // At most one argument may follow "--", and only when no file was named before it; both "a
      // -- b" and "-- a b" are errors.
      if (i + 2 < args.size() || (i + 1 < args.size() && input)) {
        *error = "more than one input file";
        return ParseOutcome::kError;
      }
      if (i + 1 < args.size()) input = args[i + 1];
      break;
    }
    // "--name=value" or "--name value".
    tools::OptionArgument option(args, &i);
    const std::string& arg = option.name();
    auto value = [&](std::string* out) { return option.Value(out, error); };
    auto flag = [&] { return option.Flag(error); };

    std::string text;
    SyntheticOptions& synthetic = options->synthetic_options;
    bool ok = true;
    // Each flag is set even when flag() fails, but the failure then ends the parse with kError.
    if (arg == "-q" || arg == "--quiet") {
      ok = flag();
      options->quiet = true;
    } else if (arg == "--synthetic") {
      ok = flag();
      options->synthetic = true;
    } else if (arg == "--keep-going") {
      ok = flag();
      options->keep_going = true;
    } else if (arg == "--no-window") {
      ok = flag();
      options->null_window = true;
    } else if (arg == "--library") {
      ok = value(&options->library);
      // An empty path is refused here because an empty library tells Run to look beside the
      // program.
      if (ok && options->library.empty()) {
        *error = "--library needs a path";
        ok = false;
      }
    } else if (arg == "--window") {
      ok = value(&text) && ParseWindow(text, &options->window, error);
    } else if (arg == "--linger") {
      ok = value(&text) && ParseSeconds(arg, text, true, &options->linger_s, error);
    } else if (arg == "--symbols") {
      synthetic_only.push_back(arg);
      ok = value(&text) && ParseSymbols(text, &synthetic.symbols, error);
    } else if (arg == "--rate") {
      synthetic_only.push_back(arg);
      std::string why;
      ok = value(&text);
      // When ParseDouble fails, its reason is shown. A number out of range leaves `why` empty and
      // gets the generic text. For example "0.0005" fails, while 0 and 0.001 pass.
      if (ok &&
          (!tools::ParseDouble(text, &synthetic.rate, &why) || synthetic.rate < 0 ||
           (synthetic.rate > 0 && synthetic.rate < kLowestRate) || synthetic.rate > kHighestRate)) {
        *error = "--rate: " + (why.empty() ? "\"" + text + "\" is out of range" : why) +
                 " (expected 0, or 0.001 to 1000000 ticks per second)";
        ok = false;
      }
    } else if (arg == "--duration") {
      synthetic_only.push_back(arg);
      double seconds = 0;
      ok = value(&text) && ParseSeconds(arg, text, false, &seconds, error);
      // Zero is refused above, so a duration can never mean "run forever"; leaving out --duration
      // and --count does that.
      if (ok) synthetic.duration_s = seconds;
    } else if (arg == "--count") {
      synthetic_only.push_back(arg);
      uint64_t count = 0;
      ok = value(&text) && ParseCount(arg, text, &count, error);
      if (ok) synthetic.count = count;
    } else if (arg == "--seed") {
      synthetic_only.push_back(arg);
      uint64_t seed = 0;
      ok = value(&text) && ParseCount(arg, text, &seed, error);
      // Read as 64 bits so that a value above 4294967295 is reported instead of wrapping to a
      // smaller seed.
      if (ok && seed > UINT32_MAX) {
        *error = "--seed: " + text + " is out of range (expected 0 to 4294967295)";
        ok = false;
      }
      if (ok) synthetic.seed = static_cast<uint32_t>(seed);
    } else {
      *error = "unknown option " + arg;
      ok = false;
    }
    if (!ok) return ParseOutcome::kError;
  }

  // Checked after the loop, so "--synthetic" may come before or after the file name and still be
  // refused.
  if (options->synthetic && input) {
    *error = "--synthetic makes its own ticks and reads no input file (" + *input + ")";
    return ParseOutcome::kError;
  }
  // Only the first synthetic-only option is named, e.g. "--rate applies to --synthetic only".
  if (!options->synthetic && !synthetic_only.empty()) {
    *error = synthetic_only.front() + " applies to --synthetic only";
    return ParseOutcome::kError;
  }
  // Without a file, options->input keeps the value HostOptions gave it.
  if (input) options->input = *input;
  return ParseOutcome::kRun;
}

// The ranges, defaults and exit statuses in this text are written out by hand, so they must be
// kept in step with the checks above. The feed error table between the two raw strings comes from
// FeedErrorTable.
std::string HelpText() {
  return R"(Usage: tqxhost [OPTIONS] [FILE]
       tqxhost --synthetic [OPTIONS]

A data-source host for the quote bridge. tqxhost loads the feed library
(libtqxthnk.so) the way a trading terminal does, starts the quote server with
StartServer and prints the server thread's id on a line of its own:

  server thread 12345

It then hands every tick to SendTick, and stops the server with StopServer at
the end of the input, or when it gets SIGINT (Ctrl-C) or SIGTERM: it stops
sending, stops the server and exits. A second SIGINT or SIGTERM ends it at
once, without waiting for the server to stop cleanly.

Input
  Ticks come from FILE, or from standard input when FILE is "-" or left out,
  as CSV (RFC 4180: a field may be quoted, and inside quotes "" stands for a
  quote and commas are part of the field). Rows are sent as they arrive. The
  first row names the columns, SendTick's arguments, in any order:

    symbol, tradePrice, openPrice, highPrice, lowPrice, priceBase,
    tradeVolume, totalVolume, fieldMask, year, month, day, hour, minute, second

  symbol is required. A column left out takes its default in every row: 0 for
  the prices and volumes, 100 for priceBase, 64 (0x40, a trade) for fieldMask,
  and the local date and time of sending for year to second. Any other column
  name is an error. Every row has a value in every column: a whole decimal
  32-bit number (fieldMask may also be hexadecimal, 0x40). Prices are integers
  in units of 1/priceBase; a tick with fieldMask 0 is accepted and dropped. A
  bad row stops tqxhost with its line, its column and the reason. An empty
  input holds no ticks. Example:

    symbol,tradePrice,openPrice,highPrice,lowPrice,priceBase,tradeVolume,totalVolume
    ABC,12345,12300,12400,12250,100,10,1500
    "XYZ,B",990,1000,1005,985,100,5,205

Options
  --synthetic         send ticks from a built-in random walk instead of CSV:
                      trades (fieldMask 0x40) of each symbol in turn, prices
                      in hundredths (priceBase 100), growing total volumes,
                      the local date and time
  --symbols LIST      the synthetic symbols, comma-separated
                      (default ALPHA,BRAVO,CHARLIE)
  --rate N            synthetic ticks per second over all symbols (default 10;
                      0 sends as fast as the server takes them)
  --duration SECONDS  end the synthetic feed after this time
  --count N           end the synthetic feed after N ticks; with neither
                      --duration nor --count it runs until stopped
  --seed N            seed of the random walk, for a repeatable feed
  --keep-going        count a failed tick and go on; by default the first
                      failed tick stops the run
  --linger SECONDS    keep the server running this long after the input ends,
                      so that clients can be watched; a signal ends it sooner
  --library PATH      the feed library to load (default: ../lib/libtqxthnk.so
                      from this program's folder, which is right both in the
                      build tree and under an install prefix)
  --window VALUE      the host window value handed to the server, non-zero,
                      decimal or 0x hexadecimal (default 1)
  --no-window         hand the server a null window; while another feed runs
                      in the namespace, StartServer then gives 16, not 1024
  -q, --quiet         no progress line and no notes on standard error
  -h, --help          show this text

Output
  Standard output has the "server thread N" line once the server runs, and
  at the end a summary line: "summary: sent N, failed N, elapsed S s".
  Standard error has the progress line (ticks sent, rate, failures; only on
  a terminal) and every failure, with its feed error code and its meaning.

Feed error codes
)" + FeedErrorTable() +
         R"(
Exit status
  0       the input was sent and the server stopped cleanly (also after a
          stop signal)
  1       StartServer, a SendTick or StopServer failed
  2       the command line is wrong
  3       the input cannot be read, or a row is bad
  4       the feed library cannot be loaded, or lacks one of its functions
  128+N   a second stop signal N ended tqxhost at once

Environment
  TQX_NAMESPACE   the namespace of the named objects: feeds in different
                  namespaces do not see each other (default: one per user)
  TQX_PORT        the TCP port the server listens on (default 2189)
  TQX_ALERT_LOG   a file that also receives the server's message boxes and
                  beeps, one line each
)";
}

}  // namespace tqx::tqxhost
