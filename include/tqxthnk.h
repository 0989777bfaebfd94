/*
 * tqxthnk: the feed thunk of the tqx quote bridge.
 *
 * A data-source host loads libtqxthnk.so and calls three functions:
 * StartServer once, SendTick for every tick, StopServer at the end. The thunk
 * loads the server module (libtqxclnt.so, found beside the thunk first),
 * starts its server thread, writes every tick into the shared-memory feed
 * channel "MAINTOCLIENTDWORD" and notifies the server thread, which serves the
 * ticks to TCP clients (port 2189, or TQX_PORT).
 *
 * Conventions:
 *   - Plain C functions with the platform's C calling convention.
 *   - Failure: a function returns 0 and stores one feed error code (below)
 *     through its last argument. Codes are single values, never combined. On
 *     success StartServer and SendTick leave *errorCode untouched; StopServer
 *     first stores 0 when it begins to stop a running server. A null errorCode
 *     is allowed and simply receives nothing.
 *   - Threads: call the three functions from one thread at a time (any thread).
 *     No function ever shows a message or throws; none crashes on bad input.
 *   - After StopServer the host may call StartServer again.
 */
#ifndef TQXTHNK_H_
#define TQXTHNK_H_

#include <stdint.h>

#if defined(_WIN32)
#define TQX_THUNK_API __declspec(dllexport)
#else
#define TQX_THUNK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Feed error codes. */
#define TQX_FEED_MODULE_NOT_LOADED 1      /* StartServer: the server module could not be loaded */
#define TQX_FEED_NO_START_EXPORT 2        /* StartServer: the server module lacks its start export */
#define TQX_FEED_CHANNEL_FAILED 4         /* StartServer: the feed channel could not be created or mapped */
#define TQX_FEED_START_FAILED 8           /* StartServer: the running-feed marker could not be made, or no
                                             server thread was started */
#define TQX_FEED_ALREADY_RUNNING 16       /* StartServer: already started here, or another feed runs and
                                             hostWindow is null */
#define TQX_FEED_BAD_SYMBOL 32            /* SendTick: the symbol is null or longer than 1001 characters */
#define TQX_FEED_WRITE_FAILED 64          /* SendTick: the tick could not be written (two attempts) */
#define TQX_FEED_STOP_NOT_POSTED 128      /* StopServer: the stop could not be posted to the server thread */
#define TQX_FEED_SERVER_NOT_RESPONDING 256 /* StartServer, SendTick: the server thread did not take its
                                             notification within 6 seconds (3000 tries, 2 ms apart), or
                                             has ended; StopServer: the server thread did not end after
                                             the stop, so the server module stays loaded */
#define TQX_FEED_NOT_STARTED 512          /* SendTick, StopServer: the server is not started */
#define TQX_FEED_OTHER_FEED_RUNNING 1024  /* StartServer: another running feed holds the marker and
                                             hostWindow is not null */

/* Starts the server. hostWindow is handed to the server, which returns its
 * low 32 bits to clients that ask for it; it may be null. Returns the server
 * thread's id (non-zero), or 0 with a code stored. */
TQX_THUNK_API uint32_t StartServer(void* hostWindow, int32_t* errorCode);

/* Hands one tick to the server. Prices are integers in units of 1/priceBase;
 * fieldMask says what the tick carries (0: nothing, the tick is dropped;
 * 0x40: a trade). The numbers are passed on unchanged. Returns 1 when the tick
 * was accepted (written, or dropped for fieldMask 0), 0 with a code stored. */
TQX_THUNK_API int32_t SendTick(const char* symbol, int32_t tradePrice, int32_t openPrice,
                               int32_t highPrice, int32_t lowPrice, int32_t priceBase,
                               int32_t tradeVolume, int32_t totalVolume, int32_t fieldMask,
                               int32_t year, int32_t month, int32_t day, int32_t hour,
                               int32_t minute, int32_t second, int32_t* errorCode);

/* Stops the server. Returns 1 when it stopped cleanly, otherwise 0. */
TQX_THUNK_API int32_t StopServer(int32_t* errorCode);

#ifdef __cplusplus
}
#endif

#endif /* TQXTHNK_H_ */
