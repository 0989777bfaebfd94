/*
 * Reads a client's name from the fixed name field of a hello and maps that name, with a version
 * digit, to the flags a session sets. Recognize upper-cases its input again, then checks
 * substrings from the most specific to the least, and the first match decides.
 */
#include "server/protocol/session_rules.h"

#include "server/protocol/packets.h"

namespace tqx::protocol {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Contains(std::string_view upper_name, std::string_view word) {
  return upper_name.find(word) != std::string_view::npos;
}

}  // namespace

std::string ClientName(const uint8_t* frame, size_t available) {
  std::string name;
  for (size_t i = kHelloNameOffset; i < kHelloNameOffset + kHelloNameSize && i < available; ++i) {
    if (frame[i] == 0) break;
    name.push_back(Upper(static_cast<char>(frame[i])));
  }
  return name;
}

Recognition Recognize(std::string_view upper_name, char version_digit) {
  std::string name(upper_name);
  for (char& c : name) c = Upper(c);
  const bool long_hello = version_digit == kLongHelloVersionDigit;

  if (Contains(name, "EQDBC")) return {true, false};
  // This is tested before "EQUIS 7" and "EQUIS", because both are contained in it and would
  // otherwise match first.
  if (Contains(name, "EQUIS 72")) return {true, long_hello};
  if (Contains(name, "EQUIS 7")) return {true, false};
  if (Contains(name, "EQUIS")) return {true, long_hello};
  return {false, true};
}

}  // namespace tqx::protocol
