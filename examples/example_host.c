/* A data-source host in a few lines: start the bridge, hand it ticks, stop. */
#include <stdio.h>
#include <tqxthnk.h>

int main(void) {
  int32_t code = 0;
  uint32_t server = StartServer((void*)1, &code);
  if (server == 0) {
    fprintf(stderr, "StartServer failed: feed error %d\n", code);
    return 1;
  }
  printf("server thread %u\n", server);

  /* Prices in hundredths (price base 100); 0x40 marks a trade. */
  for (int i = 0; i < 10; ++i) {
    if (!SendTick("DEMO", 1250 + i, 1200, 1300, 1100, 100, 10, 1000 + 10 * i, 0x40,
                  2026, 12, 12, 15, 30, i, &code)) {
      fprintf(stderr, "SendTick failed: feed error %d\n", code);
    }
  }

  if (!StopServer(&code)) {
    fprintf(stderr, "StopServer failed: feed error %d\n", code);
    return 1;
  }
  puts("stopped");
  return 0;
}
