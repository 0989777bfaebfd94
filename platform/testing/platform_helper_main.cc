// A second process for the platform tests. Commands (one per run):
//   share NAME            open mapping NAME and mutex NAME+"MUTEX"; under the
//                         mutex print the text at offset 0 and write "child"
//                         at offset 100; print "done"
//   lock-and-hang MUTEX   acquire the mutex, print "locked", sleep until killed
//   create-and-hang NAME  create mapping NAME (4096 bytes) with "stale" at 0 and
//                         mutex NAME+"MUTEX", print "ready", sleep until killed
//   post TID MESSAGE N    post MESSAGE to thread TID with wparam 0..N-1
//   loop                  run a message loop; print its thread id, then one
//                         line per message "msg <wparam>"; ends on wparam 99
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/named_object.h"
#include "platform/thread.h"

using namespace tqx::platform;

namespace {

int Fail(const Status& s) {
  std::printf("error %s\n", s.ToString().c_str());
  return 1;
}

void Hang() {
  for (;;) SleepMs(1000);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  if (cmd == "share" && argc == 3) {
    NamedMapping map;
    NamedMutex mutex;
    if (Status s = map.Open(argv[2]); !s.ok()) return Fail(s);
    if (Status s = mutex.Open(std::string(argv[2]) + "MUTEX"); !s.ok()) return Fail(s);
    if (Status s = map.MapView(4096); !s.ok()) return Fail(s);
    if (mutex.Wait(5000) != WaitResult::kAcquired) return Fail(Status::Error(ErrorCode::kTimedOut, "wait"));
    std::printf("read %s\n", reinterpret_cast<const char*>(map.view()));
    std::memcpy(map.view() + 100, "child", 6);
    mutex.Release();
    std::printf("done\n");
    return 0;
  }
  if (cmd == "lock-and-hang" && argc == 3) {
    NamedMutex mutex;
    if (Status s = mutex.Open(argv[2]); !s.ok()) return Fail(s);
    if (mutex.Wait(5000) != WaitResult::kAcquired) return Fail(Status::Error(ErrorCode::kTimedOut, "wait"));
    std::printf("locked\n");
    Hang();
  }
  if (cmd == "create-and-hang" && argc == 3) {
    NamedMapping map;
    NamedMutex mutex;
    bool existed = false;
    if (Status s = map.Create(argv[2], 4096, &existed); !s.ok()) return Fail(s);
    if (Status s = mutex.Create(std::string(argv[2]) + "MUTEX", &existed); !s.ok()) return Fail(s);
    if (Status s = map.MapView(4096); !s.ok()) return Fail(s);
    std::memcpy(map.view(), "stale", 6);
    std::printf("ready\n");
    Hang();
  }
  if (cmd == "post" && argc == 5) {
    ThreadId target = static_cast<ThreadId>(std::strtoul(argv[2], nullptr, 10));
    MessageId message = RegisterMessage(argv[3]);
    long count = std::strtol(argv[4], nullptr, 10);
    for (long i = 0; i < count; ++i) {
      Status s;
      // A full queue refuses a post; the consumer empties it soon.
      while ((s = PostThreadMessage(target, message, static_cast<WParam>(i), 0)).code() ==
             ErrorCode::kWouldBlock) {
        SleepMs(1);
      }
      if (!s.ok()) return Fail(s);
    }
    std::printf("posted %ld\n", count);
    return 0;
  }
  if (cmd == "loop" && argc == 3) {
    MessageLoop loop;
    if (!loop.status().ok()) return Fail(loop.status());
    loop.SetHandler(RegisterMessage(argv[2]), [&](WParam w, LParam) {
      std::printf("msg %lu\n", static_cast<unsigned long>(w));
      if (w == 99) loop.Quit(0);
    });
    std::printf("%u\n", CurrentThreadId());
    return loop.Run();
  }
  return 2;
}
