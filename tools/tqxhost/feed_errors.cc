/*
 * Maps each feed error code the thunk stores to a meaning and an optional advice, through one
 * constant table searched in order. FeedErrorMeaning and FeedErrorAdvice both look a code up with
 * Find. DescribeFeedError joins the two into one message line, and FeedErrorTable prints every
 * entry, in table order, as wrapped lines for the help text. Nothing but the constant table is
 * shared, so the functions may be called in any order.
 */
#include "tools/tqxhost/feed_errors.h"

#include <string_view>

#include "tqxthnk.h"

namespace tqx::tqxhost {

namespace {

struct FeedError {
  int32_t code;
  const char* meaning;
  const char* advice;
};

// The order of this table is the order FeedErrorTable prints. A null advice means
// DescribeFeedError adds nothing after the meaning. Codes must differ, since Find returns the
// first match.
constexpr FeedError kFeedErrors[] = {
    {TQX_FEED_MODULE_NOT_LOADED, "the server module could not be loaded",
     "libtqxclnt.so must lie beside the thunk library or on the loader's search path"},
    {TQX_FEED_NO_START_EXPORT, "the server module lacks its start export", nullptr},
    {TQX_FEED_CHANNEL_FAILED, "the feed channel could not be created or mapped", nullptr},
    {TQX_FEED_START_FAILED,
     "the running-feed marker could not be made, or no server thread was started", nullptr},
    {TQX_FEED_ALREADY_RUNNING,
     "the server is already started here, or another feed runs and no host window was given",
     "stop the other feed, or give this one its own TQX_NAMESPACE"},
    {TQX_FEED_BAD_SYMBOL, "the symbol is null or longer than 1001 characters", nullptr},
    {TQX_FEED_WRITE_FAILED, "the tick could not be written into the feed channel (two attempts)",
     nullptr},
    {TQX_FEED_STOP_NOT_POSTED, "the stop could not be posted to the server thread", nullptr},
    {TQX_FEED_SERVER_NOT_RESPONDING,
     "the server thread is not responding: it did not take its notification within 6 seconds, "
     "has ended, or did not end after the stop",
     nullptr},
    {TQX_FEED_NOT_STARTED, "the server is not started", nullptr},
    {TQX_FEED_OTHER_FEED_RUNNING,
     "another feed already runs in this namespace and holds the running-feed marker",
     "stop the other feed, or give this one its own TQX_NAMESPACE"},
};

// Null for a code missing from the table; the callers turn that into the unknown-code text or a
// null advice.
const FeedError* Find(int32_t code) {
  for (const FeedError& error : kFeedErrors) {
    if (error.code == code) return &error;
  }
  return nullptr;
}

}  // namespace

const char* FeedErrorMeaning(int32_t code) {
  const FeedError* error = Find(code);
  return error != nullptr ? error->meaning : "an unknown feed error code";
}

const char* FeedErrorAdvice(int32_t code) {
  const FeedError* error = Find(code);
  return error != nullptr ? error->advice : nullptr;
}

std::string DescribeFeedError(int32_t code) {
  std::string text = "feed error " + std::to_string(code) + " (" + FeedErrorMeaning(code) + ")";
  if (const char* advice = FeedErrorAdvice(code)) text += "; " + std::string(advice);
  return text;
}

std::string FeedErrorTable() {
  // Each line is the code padded to 9 characters, then the meaning wrapped at 78; for example "
  // 1024" is padded with three spaces and its meaning starts in column 9.
  constexpr size_t kIndent = 9;
  constexpr size_t kWidth = 78;
  std::string table;
  for (const FeedError& error : kFeedErrors) {
    std::string line = "  " + std::to_string(error.code);
    line.resize(kIndent, ' ');
    // Wraps the meaning at word boundaries under its own first word.
    std::string_view words = error.meaning;
    bool first = true;
    while (!words.empty()) {
      size_t end = words.find(' ');
      std::string_view word = words.substr(0, end);
      // Only a word that is not first on its line can move to a new line, so a single word longer
      // than the width is still printed on an overlong line instead of looping forever.
      if (!first && line.size() + 1 + word.size() > kWidth) {
        table += line + "\n";
        line.assign(kIndent, ' ');
        first = true;
      }
      if (!first) line += ' ';
      line += word;
      first = false;
      // With no space left, the word just taken was the last one and the loop ends.
      words = end == std::string_view::npos ? std::string_view() : words.substr(end + 1);
    }
    table += line + "\n";
  }
  return table;
}

}  // namespace tqx::tqxhost
