/*
 * Runs one watch. RunWatch builds a single Limits, which holds the start time, the optional
 * deadline and the stop poll, and hands it to every step. It then either makes the one-shot
 * external query or loops: connect, run a session, pause with a doubling retry. RunSession sends
 * the hello, plus the option request when needed, then alternates timed receives with periodic
 * status requests. It feeds received bytes to a FrameReassembler and passes each item to the
 * output, flushing after each block and each idle slice. Every wait is cut by Limits::Slice, so a
 * stop or the deadline is seen within one slice.
 */
#include "tools/tqxwatch/watch.h"

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "feed/coding.h"
#include "platform/tcp_client.h"
#include "platform/thread.h"
#include "tools/tqxwatch/requests.h"

namespace tqx::tqxwatch {

namespace {

// The longest single wait: how late a stop request or a due status request
// may be seen.
constexpr uint32_t kSliceMs = 100;
constexpr size_t kReceiveBufferSize = 64 * 1024;

// Why a connection attempt failed, without the host and port that the
// output names already.
std::string ConnectFailure(const platform::Status& s, const WatchOptions& options) {
  // If the message starts with this prefix (rfind at 0), only the rest is kept. For example,
  // "connect h:80: refused" becomes "refused". Any other message is given whole through ToString.
  const std::string prefix = "connect " + options.host + ":" + std::to_string(options.port) + ": ";
  const std::string& text = s.message();
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : s.ToString();
}

// Rounds to the nearest millisecond: 1.5 s gives 1500, and 0.0004 s gives 0.
uint32_t ToMs(double seconds) { return static_cast<uint32_t>(std::llround(seconds * 1000)); }

// The clock and the limits of one watch.
class Limits {
 public:
  // A deadline of 0 means no duration limit, which is what a duration_s of 0 or less produces.
  Limits(const WatchOptions& options, const std::function<bool()>& stop_requested)
      : start_ms_(platform::MonotonicMs()),
        deadline_ms_(options.duration_s > 0 ? start_ms_ + ToMs(options.duration_s) : 0),
        stop_requested_(stop_requested) {}

  uint64_t now() const { return platform::MonotonicMs(); }
  bool over() const { return stop_requested_() || (deadline_ms_ != 0 && now() >= deadline_ms_); }
  // `wanted` cut to the slice and to what is left of the duration.
  uint32_t Slice(uint32_t wanted) const {
    // Suppose `wanted` is 250 and the deadline is 40 ms away. The slice cap gives 100, and the
    // deadline then gives 40. Once the deadline has passed the result is 0.
    uint32_t ms = std::min(wanted, kSliceMs);
    if (deadline_ms_ != 0) {
      const uint64_t t = now();
      ms = t >= deadline_ms_ ? 0 : static_cast<uint32_t>(std::min<uint64_t>(ms, deadline_ms_ - t));
    }
    return ms;
  }
  // Sleeps `ms` in slices; false when the watch is over meanwhile.
  bool Pause(uint32_t ms) const {
    const uint64_t until = now() + ms;
    while (!over()) {
      const uint64_t t = now();
      if (t >= until) return true;
      // Sleeping at most one slice at a time lets over() be checked again between sleeps.
      platform::SleepMs(Slice(static_cast<uint32_t>(until - t)));
    }
    return false;
  }
  // The connection time-out, no longer than what is left of the duration.
  uint32_t ConnectTimeout(double timeout_s) const {
    // The time-out is at least 1 ms, and it stays 1 even after the deadline, so the attempt never
    // gets a zero time-out.
    uint32_t ms = std::max<uint32_t>(1, ToMs(timeout_s));
    if (deadline_ms_ != 0) {
      const uint64_t t = now();
      ms = static_cast<uint32_t>(std::min<uint64_t>(ms, t >= deadline_ms_ ? 1 : deadline_ms_ - t));
    }
    return ms;
  }
  double elapsed_s() const { return static_cast<double>(now() - start_ms_) / 1000.0; }

 private:
  const uint64_t start_ms_;
  const uint64_t deadline_ms_;
  // This holds a reference, so the function must outlive the Limits. Inside RunWatch it does.
  const std::function<bool()>& stop_requested_;
};

void RunExternal(const WatchOptions& options, WatchOutput& output, const Limits& limits,
                 WatchResult* result) {
  platform::TcpClient tcp;
  platform::Status s =
      tcp.Connect(options.host, options.port, limits.ConnectTimeout(options.timeout_s));
  if (!s.ok()) {
    output.ConnectFailed(ConnectFailure(s, options), std::nullopt);
    return;
  }
  result->connected = true;
  s = tcp.SendAll(kExternalRequest.data(), kExternalRequest.size());
  uint8_t reply[kExternalReplySize];
  // The reply wait uses the full time-out, not shortened to the remaining duration.
  if (s.ok()) s = tcp.ReceiveExactly(reply, sizeof reply, ToMs(options.timeout_s));
  if (!s.ok()) {
    output.Lost(0, "no answer to EXTERNALREQUEST: " + s.ToString());
    return;
  }
  result->got_external = true;
  output.External(feed::DecodeFixed32(reply), reply);
}

enum class SessionEnd { kDone, kLost };

// One connection, from the hello to its end.
SessionEnd RunSession(const WatchOptions& options, WatchOutput& output, const Limits& limits,
                      platform::TcpClient& tcp, WatchResult* result) {
  const std::vector<uint8_t> hello = HelloFrame(options.name, options.version);
  const bool option_request = options.force_option_request || NeedsOptionRequest(hello);
  output.Connected({options.host, options.port, options.name, options.version, option_request});

  uint64_t received = 0;
  // Before the loss is reported, any items still held by the reassembler are drained with Finish
  // and counted as errors. With a null stream there is nothing to drain.
  auto lost = [&](const std::string& reason, protocol::FrameReassembler* stream) {
    Item item;
    while (stream != nullptr && stream->Finish(&item)) {
      ++result->errors;
      output.Received(item);
    }
    output.Lost(received, reason);
    output.Flush();
    return SessionEnd::kLost;
  };

  // The hello and the option request go out in one write.
  std::vector<uint8_t> greeting = hello;
  if (option_request) {
    const std::vector<uint8_t> request = OptionRequest();
    greeting.insert(greeting.end(), request.begin(), request.end());
  }
  if (platform::Status s = tcp.SendAll(greeting.data(), greeting.size()); !s.ok()) {
    return lost(s.ToString(), nullptr);
  }

  protocol::FrameReassembler stream;
  // Gives the reassembler the hello's length, because the server's echo of the hello is as long
  // again.
  stream.set_echo_length(hello.size());
  const std::vector<uint8_t> status_request = StatusRequest();
  const uint32_t status_every_ms = options.status_every_s > 0 ? ToMs(options.status_every_s) : 0;
  // Starting at now makes the first status request go out on the first pass.
  uint64_t next_status_ms = limits.now();
  std::vector<uint8_t> buffer(kReceiveBufferSize);

  while (!limits.over()) {
    if (status_every_ms != 0 && limits.now() >= next_status_ms) {
      if (platform::Status s = tcp.SendAll(status_request.data(), status_request.size()); !s.ok()) {
        return lost(s.ToString(), &stream);
      }
      // After a stall, the next request is a period from now, not a burst.
      next_status_ms = std::max(next_status_ms + status_every_ms, limits.now());
    }
    uint32_t wait_ms = kSliceMs;
    if (status_every_ms != 0) {
      const uint64_t t = limits.now();
      // When a status request is due, the receive waits 0 ms, so the loop comes straight back to
      // send it.
      wait_ms = next_status_ms <= t
                    ? 0
                    : static_cast<uint32_t>(std::min<uint64_t>(wait_ms, next_status_ms - t));
    }
    size_t n = 0;
    platform::Status s = tcp.Receive(buffer.data(), buffer.size(), &n, limits.Slice(wait_ms));
    // A time-out is not a loss. It only marks an idle slice, which still gets a flush.
    if (s.code() == platform::ErrorCode::kTimedOut) {
      output.Flush();
      continue;
    }
    if (!s.ok()) return lost(s.ToString(), &stream);
    // Zero bytes from a successful receive means the server closed the connection.
    if (n == 0) return lost("closed by the server", &stream);
    received += n;
    stream.Append(buffer.data(), n);
    Item item;
    while (stream.Next(&item)) {
      if (!item.ok()) {
        ++result->errors;
      } else if (std::holds_alternative<protocol::UpdateFrame>(*item.frame)) {
        ++result->updates;
      }
      output.Received(item);
      // The count is checked after each item, so the session can end in the middle of a block and
      // leave later bytes unread.
      if (options.count > 0 && result->updates >= options.count) {
        output.Flush();
        return SessionEnd::kDone;
      }
    }
    output.Flush();
  }
  return SessionEnd::kDone;
}

}  // namespace

// The external query is tried once, with no reconnect.
WatchResult RunWatch(const WatchOptions& options, WatchOutput& output,
                     const std::function<bool()>& stop_requested) {
  const Limits limits(options, stop_requested);
  WatchResult result;
  if (options.external) {
    RunExternal(options, output, limits, &result);
    output.Finish(result, limits.elapsed_s());
    return result;
  }

  // Under --reconnect the pauses run 200, 400, 800, 1600, 3200, then 5000 ms from there on.
  uint32_t retry_ms = kFirstRetryMs;
  while (!limits.over()) {
    platform::TcpClient tcp;
    platform::Status s =
        tcp.Connect(options.host, options.port, limits.ConnectTimeout(options.timeout_s));
    if (!s.ok()) {
      if (!options.reconnect) {
        output.ConnectFailed(ConnectFailure(s, options), std::nullopt);
        break;
      }
      output.ConnectFailed(ConnectFailure(s, options), retry_ms);
      output.Flush();
      if (!limits.Pause(retry_ms)) break;
      retry_ms = std::min(retry_ms * 2, kLongestRetryMs);
      continue;
    }
    result.connected = true;
    // A successful connection resets the backoff, so the pause after a later loss starts again at
    // the first one.
    retry_ms = kFirstRetryMs;
    const SessionEnd end = RunSession(options, output, limits, tcp, &result);
    // kDone means the count was reached or the limits ended the watch, so there is no retry.
    if (end == SessionEnd::kDone) break;
    if (!options.reconnect) {
      // A loss counts as the ending only when reconnecting is off.
      result.ended_by_loss = true;
      break;
    }
    if (!limits.Pause(retry_ms)) break;
    retry_ms = std::min(retry_ms * 2, kLongestRetryMs);
  }
  output.Finish(result, limits.elapsed_s());
  return result;
}

}  // namespace tqx::tqxwatch
