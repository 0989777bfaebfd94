/*
 * Turns tqxwatch's command-line arguments into WatchOptions, maps a finished watch's WatchResult
 * to an exit status, and holds the --help text. ParseOptions makes one pass over the arguments: a
 * bare word is kept as the host target, and each option's value is checked at once with the small
 * parsers below. The target text, the two possible ports and the list of format options are held
 * until the pass ends. Then the combinations are checked in a fixed order, and only after all of
 * them pass does the port leave its default.
 */
#include "tools/tqxwatch/options.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "tools/common/option_argument.h"
#include "tools/common/parse_number.h"

namespace tqx::tqxwatch {

namespace {

// Keeps every deadline computation far from overflow.
constexpr double kLongestSeconds = 1e7;
// A status request more often than this would only flood the server.
constexpr double kShortestStatusPeriod = 0.01;

constexpr size_t kMaxNameLength = 8;  // the hello's name field
// --client-version must be exactly this long, not at most, so "014" and "01400" are both refused.
constexpr size_t kVersionLength = 4;

// A positive number of seconds from `lowest` (0: anything above 0) up to
// kLongestSeconds.
bool ParseSeconds(const std::string& option, const std::string& text, double lowest, double* value,
                  std::string* error) {
  // ParseDouble's own reason is kept and put after the option name, unlike ParsePort below.
  std::string why;
  double seconds = 0;
  if (!tools::ParseDouble(text, &seconds, &why)) {
    *error = option + ": " + why;
    return false;
  }
  // The `seconds <= 0` test covers callers that pass 0 as `lowest`: --timeout 0 fails there, and
  // --status-every 0.005 fails on `lowest`; the 10000000 in the message is kLongestSeconds written
  // out.
  if (seconds < lowest || seconds <= 0 || seconds > kLongestSeconds) {
    // With lowest 0.01 the message reads "expected 0.01 to 10000000 seconds"; with 0 it reads
    // "more than 0".
    char low[32] = "more than 0";
    if (lowest > 0) std::snprintf(low, sizeof low, "%g", lowest);
    *error = option + ": " + text + " is out of range (expected " + low + " to 10000000 seconds)";
    return false;
  }
  *value = seconds;
  return true;
}

bool ParsePort(const std::string& option, const std::string& text, uint16_t* port,
               std::string* error) {
  uint16_t value = 0;
  // ParseUInt16's own reason is dropped and one message is used for every failure; 0 fits in 16
  // bits but is refused as well.
  if (!tools::ParseUInt16(text, &value, nullptr) || value == 0) {
    *error = option + ": \"" + text + "\" is not a port number (expected 1 to 65535)";
    return false;
  }
  *port = value;
  return true;
}

// Accepts bytes 0x20 to 0x7E only, so a space passes but a tab or any byte above 127 does not.
bool Printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// HOST, or HOST:PORT.
bool ParseTarget(const std::string& text, std::string* host, std::optional<uint16_t>* port,
                 std::string* error) {
  std::string name = text;
  // The last colon splits, so "quotes:2190" gives host "quotes" and port 2190, ":2190" fails below
  // as naming no host, and "quotes:" fails in ParsePort on empty text.
  if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    uint16_t value = 0;
    if (!ParsePort("the port in " + text, text.substr(colon + 1), &value, error)) return false;
    *port = value;
    name = text.substr(0, colon);
  }
  if (name.empty()) {
    *error = "\"" + text + "\" names no host (expected HOST or HOST:PORT)";
    return false;
  }
  *host = name;
  return true;
}

}  // namespace

ParseOutcome ParseOptions(const std::vector<std::string>& args, uint16_t default_port,
                          WatchOptions* options, std::string* error) {
  // The target and its port are read only after the loop, and the two ports are kept apart so that
  // a clash can be reported.
  std::optional<std::string> target;
  std::optional<uint16_t> target_port;
  std::optional<uint16_t> option_port;
  std::vector<std::string> formats;
  std::vector<std::string> watch_only;  // options that mean nothing with --external
  // The default goes in first; the target or -p overwrites it only after every check has passed.
  options->port = default_port;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& given = args[i];
    // Help wins over any later argument, but an option that failed earlier has already returned
    // kError.
    if (given == "-h" || given == "--help") return ParseOutcome::kHelp;
    // An empty argument also counts as the host and fails later in ParseTarget.
    if (given.empty() || given[0] != '-') {
      if (target) {
        *error = "more than one host (" + *target + ", " + given + ")";
        return ParseOutcome::kError;
      }
      target = given;
      continue;
    }
    // "--name=value" or "--name value".
    tools::OptionArgument option(args, &i);
    const std::string& arg = option.name();
    auto value = [&](std::string* out) { return option.Value(out, error); };
    auto flag = [&] { return option.Flag(error); };

    std::string text;
    bool ok = true;
    // Each format option is recorded even if it repeats, so "--json --json" is refused after the
    // loop just like "--json --hex".
    if (arg == "--lines" || arg == "--json" || arg == "--hex") {
      ok = flag();
      formats.push_back(arg);
      options->format_given = true;
      options->format = arg == "--lines"  ? OutputFormat::kLines
                        : arg == "--json" ? OutputFormat::kJson
                                          : OutputFormat::kHex;
    } else if (arg == "-q" || arg == "--quiet") {
      ok = flag();
      options->quiet = true;
    } else if (arg == "--external") {
      ok = flag();
      options->external = true;
    } else if (arg == "--reconnect") {
      ok = flag();
      options->reconnect = true;
      watch_only.push_back(arg);
    } else if (arg == "--options") {
      ok = flag();
      options->force_option_request = true;
      watch_only.push_back(arg);
    } else if (arg == "-p" || arg == "--port") {
      uint16_t port = 0;
      ok = value(&text) && ParsePort(arg, text, &port, error);
      if (ok) option_port = port;
    } else if (arg == "--name") {
      ok = value(&text);
      // Recorded before the value is checked, which does not matter because a bad value returns
      // kError first.
      watch_only.push_back(arg);
      // For example "EQUIS" is accepted and the nine-character "TQXWATCH1" is refused.
      if (ok && (text.empty() || text.size() > kMaxNameLength || !Printable(text))) {
        *error = "--name: \"" + text +
                 "\" is not a client name (expected 1 to 8 printable ASCII characters)";
        ok = false;
      }
      if (ok) options->name = text;
    } else if (arg == "--client-version") {
      ok = value(&text);
      watch_only.push_back(arg);
      if (ok && (text.size() != kVersionLength || !Printable(text))) {
        *error = "--client-version: \"" + text +
                 "\" is not a hello version (expected 4 printable characters, such as 0140)";
        ok = false;
      }
      if (ok) options->version = text;
    } else if (arg == "--status-every") {
      ok = value(&text) &&
           ParseSeconds(arg, text, kShortestStatusPeriod, &options->status_every_s, error);
      watch_only.push_back(arg);
    } else if (arg == "--timeout") {
      // Not watch-only, because --external uses the timeout for its answer.
      ok = value(&text) && ParseSeconds(arg, text, 0, &options->timeout_s, error);
    } else if (arg == "--duration") {
      ok = value(&text) && ParseSeconds(arg, text, 0, &options->duration_s, error);
      watch_only.push_back(arg);
    } else if (arg == "--count") {
      ok = value(&text);
      watch_only.push_back(arg);
      uint64_t count = 0;
      const char* end = text.data() + text.size();
      // from_chars runs even when value() failed, but its result is only used when ok; it takes no
      // sign or blanks, so "+5" fails, "5x" fails on stop != end, and a value over 64 bits fails
      // on the status.
      auto [stop, status] = std::from_chars(text.data(), end, count);
      // 0 is refused because a count of 0 means no limit in WatchOptions.
      if (ok && (text.empty() || status != std::errc() || stop != end || count == 0)) {
        *error = "--count: \"" + text + "\" is not a whole number of 1 or more";
        ok = false;
      }
      if (ok) options->count = count;
    } else {
      *error = "unknown option " + arg;
      ok = false;
    }
    if (!ok) return ParseOutcome::kError;
  }

  // Only the first two format options are named, for example "--lines and --json cannot be
  // combined".
  if (formats.size() > 1) {
    *error = formats[0] + " and " + formats[1] + " cannot be combined: choose one output format";
    return ParseOutcome::kError;
  }
  // The first watch-only option given is named, even if several were given.
  if (options->external && !watch_only.empty()) {
    *error = watch_only.front() +
             " does not apply to --external, which only asks for the host "
             "window";
    return ParseOutcome::kError;
  }
  // The target is parsed only here, so option errors are reported before host errors.
  if (target && !ParseTarget(*target, &options->host, &target_port, error)) {
    return ParseOutcome::kError;
  }
  // The same port given twice, as in "quotes:2190 -p 2190", is accepted.
  if (target_port && option_port && *target_port != *option_port) {
    *error = "two different ports given (" + std::to_string(*target_port) + " and " +
             std::to_string(*option_port) + ")";
    return ParseOutcome::kError;
  }
  if (target_port) options->port = *target_port;
  // If both ports are set they are equal by now, so the order of these two assignments has no
  // effect.
  if (option_port) options->port = *option_port;
  return ParseOutcome::kRun;
}

// The checks run in order: no connection decides everything; --external depends only on the reply;
// an unmet --count or a loss without reaching the count is incomplete. For example, --count 10
// with 7 updates ended by --duration gives 3, and 10 updates with 2 errors gives 4.
int ExitStatusFor(const WatchOptions& options, const WatchResult& result) {
  if (!result.connected) return kExitNoConnection;
  if (options.external) return result.got_external ? kExitOk : kExitIncomplete;
  const bool count_reached = options.count > 0 && result.updates >= options.count;
  if (!count_reached && (options.count > 0 || result.ended_by_loss)) return kExitIncomplete;
  return result.errors > 0 ? kExitMalformed : kExitOk;
}

// The ranges, defaults and exit codes described here match the checks above and ExitStatusFor, so
// a change to one needs the same change to the other.
std::string HelpText() {
  return R"(Usage: tqxwatch [OPTIONS] [HOST[:PORT]]

Watches a quote server's stream. tqxwatch connects to HOST (default
localhost) on PORT (default: TQX_PORT when it is set, otherwise 2189), says
hello under a client name and version, sends the option request when that
name needs one to receive updates, and shows every frame the server sends:
updates (symbol, trade or order, prices, volumes, the record's time, the
send time, the per-client counter), status packets, the option list and
hello replies.

Connection
  HOST[:PORT]           the server to watch; -p also sets the port
  -p, --port PORT       the server's TCP port
  --name NAME           the client name in the hello, 1 to 8 characters
                        (default TQXWATCH). The server sends updates at once
                        to any name without "EQDBC" or "EQUIS"; a charting
                        name such as EQUIS must first send the option
                        request, which tqxwatch then does by itself
  --client-version V    the four-character hello version (default 0140); a
                        second character '3' (0300) asks for the long hello
                        reply instead of the echo of the hello
  --options             send the option request even when the name does not
                        need one, to see the option list
  --status-every S      send a status request at once and then every S
                        seconds (off by default; an active client also gets
                        a status packet from the server every minute)
  --external            send only the EXTERNALREQUEST query, print the host
                        window value the server answers with, and exit
  --reconnect           when the connection is refused or lost, try again
                        after a pause (0.2 s, doubling up to 5 s) until
                        stopped; offsets start again at 0 on each connection
  --timeout S           how long a connection attempt, and the answer to
                        --external, may take (default 5)

Output (one format; the default is the table on a terminal, else --lines)
  (table)               one row per symbol, updated in place: last price,
                        change, open, high, low, bid and ask where present,
                        volumes, price base, the record's time and the number
                        of updates; above it the connection and frame counts
  --lines               one line per frame: its type, then name=value fields,
                        for example
                          update offset=172 length=172 symbol=ABC kind=trade
                          last=12.50 bid=0.00 ask=0.00 high=13.00 ...
                        texts with blanks or quotes are quoted with C escapes
  --json                one JSON object per line and frame, with "type"
                        (update, status, option_list, hello, error,
                        connected, lost, external) and the same fields;
                        texts are escaped, bytes above 127 as \u00XX
  --hex                 each frame's line as in --lines after "# ", then a hex
                        dump of its bytes

  Prices are decimals through the update's price base: 1250 at base 100 shows
  12.50. When the base code is not one of the protocol's, the base reads
  "none" (null in JSON) and prices are the raw integers. Times are the
  server's local wall clock, as YYYY-MM-DDTHH:MM:SS; "sent" is when the server
  built the frame, "time" the record's own time ("none" when it had no date).
  A malformed frame is reported as an "error" with its stream offset, and the
  stream goes on from the next frame.

Ending
  --count N             end after N update packets
  --duration S          end after S seconds
  -q, --quiet           no notes on standard error (retries, a lost
                        connection, the summary); a failure to connect that
                        ends tqxwatch is still reported
  -h, --help            show this text

  Without --count or --duration tqxwatch runs until SIGINT (Ctrl-C) or
  SIGTERM, which end it cleanly. A second signal ends it at once.

Exit status
  0   connected, and received what was asked: N updates with --count, the
      reply with --external; otherwise it ran until --duration or a signal
  1   could not connect (and never did)
  2   the command line is wrong
  3   connected, but the stream ended first: the connection was lost without
      --reconnect, the N updates of --count did not arrive before --duration
      or a signal, or --external got no reply
  4   as 0, but some frames were malformed (each one was reported)

Environment
  TQX_PORT   the default port, as the server reads it: 2189 when it is unset
             or not a port number
)";
}

}  // namespace tqx::tqxwatch
