// The watch loop: connects to the server, says hello, sends the requests it
// was asked for and hands every frame of the stream to a WatchOutput, until
// the count, the duration or a stop request ends it, or the connection is lost
// without --reconnect.
//
// The loop owns the connection (a platform TcpClient) and the reassembler of
// the stream; it never blocks for more than a short slice, so a stop request
// is seen within about 100 ms (a connection attempt may take up to the
// time-out). How anything is shown is the output's business. The calling
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/tqxwatch/frame_format.h"
#include "tools/tqxwatch/options.h"

namespace tqx::tqxwatch {

class WatchOutput {
 public:
  virtual ~WatchOutput() = default;
  virtual void Connected(const ConnectedEvent& event) = 0;
  // A frame, or an error with its stream offset.
  virtual void Received(const Item& item) = 0;
  // The server closed or dropped the connection after `offset` bytes.
  virtual void Lost(uint64_t offset, const std::string& reason) = 0;
  // A connection attempt failed; `retry_ms` is the pause before the next one,
  // or nothing when there will be none.
  virtual void ConnectFailed(const std::string& reason, std::optional<uint32_t> retry_ms) = 0;
  virtual void External(uint32_t host_window, const uint8_t* reply) = 0;
  // After each block of frames, and at least every slice while idle.
  virtual void Flush() = 0;
  virtual void Finish(const WatchResult& result, double elapsed_s) = 0;
};

// The pauses between connection attempts under --reconnect: doubling from the
// first up to the last, and back to the first after a connection is made.
inline constexpr uint32_t kFirstRetryMs = 200;
inline constexpr uint32_t kLongestRetryMs = 5000;

// Runs the watch, or with options.external the external query, and reports
// the end to output.Finish. `stop_requested` is polled between slices.
WatchResult RunWatch(const WatchOptions& options, WatchOutput& output,
                     const std::function<bool()>& stop_requested);

}  // namespace tqx::tqxwatch
