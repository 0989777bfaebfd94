/*
 * Runs the server thread. Run builds the message loop, and InitInstance opens the feed channel
 * readers and sets up the listener, the config, the quote processor, the message handlers and the
 * status timer before the loop dispatches. Main-thread messages arrive in OnMainToClientMessage,
 * which drains a reader through the processor into broadcasts, sends the status packet each
 * minute, records the host window, or stops. Stopping either quits the loop at once, or first
 * closes the readers and client connections in OrderlyStop.
 */
#include "server/thread/server_socket_thread.h"

#include <cstdlib>

#include "feed/channel_format.h"
#include "platform/alerts.h"
#include "platform/async_socket.h"
#include "server/logs/log_writer.h"
#include "server/module/module_state.h"

namespace tqx::server {
namespace {

constexpr char kBoxCaption[] = "Error";
constexpr char kReadErrorEntry[] = " - Reading data from main thread error";

}  // namespace

uint32_t MinutePeriodMs() {
  const char* text = std::getenv("TQX_STATUS_PERIOD_MS");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Only a whole decimal from 1 to 86,400,000 (one day in ms) is taken. "60000x", "0" or an
    // out-of-range value falls back to kMinutePeriodMs.
    if (*end == '\0' && value > 0 && value <= 24L * 3600 * 1000) return static_cast<uint32_t>(value);
  }
  return CServerSocketThread::kMinutePeriodMs;
}

CServerSocketThread::CServerSocketThread() = default;

CServerSocketThread::~CServerSocketThread() {
  // Readers that are still open close in the reverse of their declaration;
  // every other member releases itself, in reverse order as well.
  tick_ext_reader_.Close();
  text_ext_reader_.Close();
  tick_reader_.Close();
  text_reader_.Close();
}

int CServerSocketThread::Run() {
  // The loop lives on this stack frame, so loop_ is cleared before Run returns.
  platform::MessageLoop loop;  // gives this thread its queue
  loop_ = &loop;
  int exit_code = 0;
  if (InitInstance()) {
    exit_code = loop.Run();
  } else {
    // ExitInstance runs here only after a failed startup; a normal loop exit does not call it.
    ExitInstance();
  }
  // OrderlyStop zeroes timer_ after killing it, so the timer is killed only once. After an
  // immediate end it is killed here.
  if (timer_ != 0) loop.KillTimer(timer_);
  loop_ = nullptr;
  return exit_code;
}

void CServerSocketThread::ReportStartupFailure(const char* log_text, const char* box_text) {
  logs::WriteErrorLogEntry(log_text);
  platform::ShowMessageBox(kBoxCaption, box_text);
}

bool CServerSocketThread::InitInstance() {
  SetServerThreadId(platform::CurrentThreadId());
  if (!loop_->status().ok() || !platform::StartSocketSupport().ok()) {
    ReportStartupFailure(" - Server init failed!", "Server init failed!");
    return false;
  }
  // Open reports success as 1, and any other value counts as a failure.
  bool text = text_reader_.Open(feed::kTextChannelName) == 1;
  text_ext_reader_.Open(feed::kTextChannelName);  // its result plays no part
  bool tick = tick_reader_.Open(feed::kTickChannelName) == 1;
  bool tick_ext = tick_ext_reader_.Open(feed::kExtTickChannelName) == 1;
  // Startup fails only when all three checked readers failed, so one working channel is enough.
  if (!text && !tick && !tick_ext) {
    ReportStartupFailure(" - Memory operation error! Unable to connect to main data array.",
                         "Memory operation error n=1!");
    ReportStartupFailure(" - Memory operation error! Unable to connect to main data dword array.",
                         "Memory operation error n=2!");
    ReportStartupFailure(
        " - Memory operation error! Unable to connect to main data dword extendend array.",
        "Memory operation error n=2!");
    return false;
  }

  listening_.SetServerThreadId(platform::CurrentThreadId());
  protocol::BuildTemplates(templates_);
  listening_.CreateAndListen(platform::ListeningPort(kDefaultPort));

  config_.Load(kConfigFileName);
  // A missing key leaves debug_ at 0, and any non-zero value turns on debug logging and the
  // connection log entries.
  if (!config_.GetInt("Ovex", "Debug", &debug_)) debug_ = 0;
  if (!config_.GetInt("Ovex", "ZeroVolumes", &zero_volumes_)) zero_volumes_ = 0;

  // Every packet the processor builds goes to listening_.Broadcast, so only active clients receive
  // it.
  processor_ = std::make_unique<protocol::CQuoteProcessor>(
      [this](uint8_t* packet, uint32_t length) { listening_.Broadcast(packet, length); },
      zero_volumes_ != 0, debug_ != 0);

  loop_->SetHandler(MainToClientMessage(), [this](platform::WParam w, platform::LParam l) {
    OnMainToClientMessage(w, l);
  });
  loop_->SetHandler(ClientDataMessage(), [this](platform::WParam w, platform::LParam l) {
    OnClientDataMessage(w, l);
  });
  // The minute tick only posts: the broadcast runs when the post comes round,
  // in order with everything else queued.
  timer_ = loop_->SetTimer(MinutePeriodMs(), [] {
    platform::PostThreadMessage(ServerThreadId(), MainToClientMessage(), feed::kCodeMinuteTick, 0);
  });
  return true;
}

void CServerSocketThread::ExitInstance() { text_reader_.Close(); }

void CServerSocketThread::OnMainToClientMessage(platform::WParam code, platform::LParam lparam) {
  switch (static_cast<uint32_t>(code)) {
    case feed::kCodeFeedStarted:
      // host_window_ is the value a client's EXTERNALREQUEST is answered with.
      host_window_ = static_cast<uintptr_t>(lparam);
      break;
    case feed::kCodeMinuteTick:
      MinuteBroadcast();
      break;
    case feed::kCodeTextTicks:
      Drain(text_reader_, text_ticks_,
            [this](const feed::CTextTick& r) { processor_->ProcessTextTick(r); });
      break;
    case feed::kCodeDwordTicks:
      Drain(tick_reader_, dword_ticks_,
            [this](const feed::CDwordTick& r) { processor_->ProcessDwordTick(r); });
      break;
    case feed::kCodeExtTicks:
      Drain(tick_ext_reader_, dword_ticks_ext_,
            [this](const feed::CDwordTickExt& r) { processor_->ProcessDwordTickExt(r); });
      break;
    case feed::kCodeTextExtTicks:
      Drain(text_ext_reader_, text_ticks_ext_,
            [this](const feed::CTextTickExt& r) { processor_->ProcessTextTickExt(r); });
      break;
    // This ends without closing clients. The destructor then closes the readers and leaves open
    // connections up.
    case feed::kCodeEndAtOnce:
      loop_->Quit(0);
      break;
    case feed::kCodeStop:
      OrderlyStop();
      break;
    default:
      break;
  }
}

template <typename Record, typename Process>
void CServerSocketThread::Drain(CFeedChannelReader& reader,
                                BatchArray<Record>& array, Process process) {
  bool decode_failed = false;
  reader.Read(array, &decode_failed);
  // A batch that failed to decode is reported once; the records before the
  // failure are whole and go out like any others.
  if (decode_failed) logs::WriteErrorLogEntry(kReadErrorEntry);
  for (size_t i = 0; i < array.size(); ++i) process(array.At(i));
  // The batch is emptied after processing, so the next message with this code starts from a fresh
  // batch.
  array.Empty();
}

void CServerSocketThread::MinuteBroadcast() {
  // The shared status template is stamped in place before each broadcast, so every client gets the
  // same time.
  protocol::StampTime(templates_.status);
  listening_.Broadcast(templates_.status, protocol::kStatusPacketSize);
}

void CServerSocketThread::OrderlyStop() {
  text_reader_.Close();
  text_ext_reader_.Close();
  tick_reader_.Close();
  // Clients are flushed and closed before the listening socket closes and the loop quits.
  listening_.CloseAllClients();
  listening_.Close();
  if (timer_ != 0) loop_->KillTimer(timer_);
  timer_ = 0;
  loop_->Quit(0);
}

}  // namespace tqx::server
