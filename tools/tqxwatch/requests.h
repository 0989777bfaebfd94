// The frames a watching client sends: its hello, the option request, the
// status request and the external query. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tqx::tqxwatch {

// A client hello is this long, as a charting client's is; the server's echo
// of it is as long again.
inline constexpr uint16_t kClientHelloSize = 172;
// A request is a short message frame: CD AB, its length at 8, its name at 20.
inline constexpr size_t kRequestFrameSize = 48;
inline constexpr std::string_view kStatusRequestName = "MESSAGE_STATUS";
inline constexpr std::string_view kOptionRequestName = "TOLCOMMAND_OP";
inline constexpr std::string_view kExternalRequest = "EXTERNALREQUEST";
// The answer to the external query: the host window's low 32 bits.
inline constexpr size_t kExternalReplySize = 4;

// "DBCQSHdr" and the four-character `version`, the frame's length at 16 and
// `name` (at most 8 characters; more are cut) at 20; every other byte 0.
std::vector<uint8_t> HelloFrame(std::string_view name, std::string_view version);

std::vector<uint8_t> RequestFrame(std::string_view name);
inline std::vector<uint8_t> StatusRequest() { return RequestFrame(kStatusRequestName); }
inline std::vector<uint8_t> OptionRequest() { return RequestFrame(kOptionRequestName); }

// Whether a client that says `hello` must send the option request before the
// server sends it updates: a charting name that the hello alone leaves
// inactive.
bool NeedsOptionRequest(const std::vector<uint8_t>& hello);

}  // namespace tqx::tqxwatch
