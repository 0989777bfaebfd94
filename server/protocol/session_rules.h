// The pure rules of a client session: how a client is named by its hello, and
// what that name and the hello's version make of the client's entry.
//
// A client that names itself as a charting client gets the kind flag; a
// client that is to receive broadcasts gets the active flag. The session sets
// flags only to 1, so a rule that says false leaves a flag as it was. Plain
// functions over caller-owned bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tqx::protocol {

// The client's name: bytes 20 to 27 of the hello that starts at `frame`, only
// those below `available`, cut at the first zero byte, in upper case (ASCII
// letters only; other bytes stay as they are).
std::string ClientName(const uint8_t* frame, size_t available);

struct Recognition {
  bool set_kind;
  bool set_active;

  friend bool operator==(const Recognition&, const Recognition&) = default;
};

// The flags a hello sets, by the client's name and the second digit of its
// version. Names are compared in upper case, so a name not yet upper-cased is
// recognised all the same:
//   "EQDBC" anywhere                      kind
//   "EQUIS 72"                            kind, and active with version '3'
//   "EQUIS 7" (not "EQUIS 72")            kind
//   "EQUIS" (not "EQUIS 7")               kind, and active with version '3'
//   none of these                         active
Recognition Recognize(std::string_view upper_name, char version_digit);

}  // namespace tqx::protocol
