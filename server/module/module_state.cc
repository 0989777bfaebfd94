#include "server/module/module_state.h"

#include <atomic>

#include "feed/channel_format.h"

namespace tqx::server {
namespace {

// Registered when the module is loaded: this object is constructed by the
// loader, before any export can be called.
struct Registrations {
  platform::MessageId main_to_client = platform::RegisterMessage(feed::kNotificationMessageName);
  platform::MessageId client_data = platform::RegisterMessage(kClientDataMessageName);
};
const Registrations g_registrations;

std::atomic<platform::ThreadId> g_server_thread{0};

}  // namespace

platform::MessageId MainToClientMessage() { return g_registrations.main_to_client; }
platform::MessageId ClientDataMessage() { return g_registrations.client_data; }

platform::ThreadId ServerThreadId() { return g_server_thread.load(std::memory_order_acquire); }
void SetServerThreadId(platform::ThreadId id) {
  g_server_thread.store(id, std::memory_order_release);
}

}  // namespace tqx::server
