// CServerSocketThread: the server module's one worker thread.
//
// Everything the module does after start-up happens on this thread, one
// message at a time: it drains the feed channels when notified, hands the
// records to quote processing, serves the TCP clients and sends the minute
// status broadcast. It owns the channel readers, the batch arrays, the
// listening socket with its clients, the configuration and the packets.
//
// The object is made by SetErrorHandler on the caller's thread; from then on
// only the server thread touches it, and destroys it when it ends. Members
// are declared in the order their tear-down needs (destruction runs in
// reverse): listening socket first, packets last.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "feed/records.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "server/channel/batch_array.h"
#include "server/channel/feed_channel_reader.h"
#include "server/module/config_file.h"
#include "server/protocol/packets.h"
#include "server/protocol/quote_processor.h"
#include "server/thread/listening_socket.h"

namespace tqx::server {

class CServerSocketThread {
 public:
  static constexpr uint16_t kDefaultPort = 2189;
  static constexpr uint32_t kMinutePeriodMs = 60000;
  static constexpr char kConfigFileName[] = "ovex.ini";

  CServerSocketThread();
  ~CServerSocketThread();  // the tear-down
  CServerSocketThread(const CServerSocketThread&) = delete;
  CServerSocketThread& operator=(const CServerSocketThread&) = delete;

  // The thread's body: start-up, then the message loop until code 500 or 99;
  // after a failed start-up, the exit step. Returns the exit code.
  int Run();

 private:
  bool InitInstance();
  void ExitInstance();
  void ReportStartupFailure(const char* log_text, const char* box_text);

  void OnMainToClientMessage(platform::WParam code, platform::LParam lparam);
  void OnClientDataMessage(platform::WParam wparam, platform::LParam lparam);
  void ProcessClientBlock(const uint8_t* bytes, int length, platform::SocketHandle socket);
  void MinuteBroadcast();
  void OrderlyStop();

  template <typename Record, typename Process>
  void Drain(CFeedChannelReader& reader, BatchArray<Record>& array,
             Process process);

  // Packets. The update packet lives in the quote processor.
  protocol::Templates templates_;
  std::unique_ptr<protocol::CQuoteProcessor> processor_;

  // Batch arrays, one per reader, empty between notifications.
  BatchArray<feed::CDwordTick> dword_ticks_;
  BatchArray<feed::CTextTick> text_ticks_;
  BatchArray<feed::CTextTickExt> text_ticks_ext_;
  BatchArray<feed::CDwordTickExt> dword_ticks_ext_;

  CFeedChannelReader text_reader_;       // "MAINTOCLIENT", CTextTick
  CFeedChannelReader tick_reader_;       // "MAINTOCLIENTDWORD"
  CFeedChannelReader text_ext_reader_;   // "MAINTOCLIENT", CTextTickExt
  CFeedChannelReader tick_ext_reader_;   // "MAINTOCLIENTDWORDEXT"

  platform::TimerId timer_ = 0;
  int32_t zero_volumes_ = 0;
  CConfigFile config_;
  int32_t debug_ = 0;
  uintptr_t host_window_ = 0;
  CListeningSocket listening_;

  platform::MessageLoop* loop_ = nullptr;  // lives on Run's stack
};

// The minute broadcast's period: TQX_STATUS_PERIOD_MS when set to a positive
// number of milliseconds (for tests and demonstrations), otherwise one minute.
uint32_t MinutePeriodMs();

}  // namespace tqx::server
