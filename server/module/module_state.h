// State the server module keeps from its load to its unload, one set per
// process: the ids of its two registered messages and the id of the server
// thread that runs now.
//
// The message ids are registered when the module is loaded, before anything
// else of it runs; any thread may read them. The server thread id is written
// by the server thread itself as the first step of its start-up and read by
// that thread (its minute timer posts to it).
#pragma once

#include <cstdint>

#include "platform/messages.h"

namespace tqx::server {

inline constexpr char kClientDataMessageName[] = "CLIENTDATASOCKTOSOCKTHREAD";

platform::MessageId MainToClientMessage();
platform::MessageId ClientDataMessage();

platform::ThreadId ServerThreadId();
void SetServerThreadId(platform::ThreadId id);

}  // namespace tqx::server
