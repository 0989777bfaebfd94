// The meanings of the feed error codes that the thunk's three functions store,
// in words a person running tqxhost can act on. One table for the whole tool,
// kept in step with include/tqxthnk.h. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tqx::tqxhost {

// What `code` means ("the server module could not be loaded"); a code that
// the thunk never stores reads "an unknown feed error code".
const char* FeedErrorMeaning(int32_t code);

// A short advice for the codes a user can do something about, else null.
const char* FeedErrorAdvice(int32_t code);

// "feed error 1024 (another running feed holds the marker ...)", with the
// advice after it when there is one.
std::string DescribeFeedError(int32_t code);

// Every code with its meaning, one indented line each, for --help.
std::string FeedErrorTable();

}  // namespace tqx::tqxhost
