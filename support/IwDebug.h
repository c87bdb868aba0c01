// Debug facility: trace and assert channel switches read from the host configuration and
// cached, timestamped trace lines, assert and error reports. Debug configuration only.
//
// All state lives in g_DebugGlobals, in static storage with fixed capacities; nothing is
// allocated. Nothing here is locked: callers must not use the facility from two threads at once.
#ifndef IW_DEBUG_H
#define IW_DEBUG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define IW_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define IW_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

typedef int (*IwDebugErrorCallbackFunc)(const char* text);
typedef void (*IwAssertTextCallbackFunc)(char* messageEnd);
typedef int (*IwAssertCallbackFunc)(const char* channel, const char* expression, const char* file,
                                    int line, const char* report);

// A callback answer that lets the operation go on with its own handling.
enum { IW_CALLBACK_CONTINUE_HANDLING = 3 };

// One cache entry. A null channel marks a free node.
struct ChannelNode {
    ChannelNode* next;
    const char* channel;
    int32_t state;
};

// Channel states keyed by the channel string's address: B buckets (a power of two) over a
// pool of N nodes, taken in order and reused oldest first.
template <int B, int N>
struct ChannelCache {
    static_assert((B & (B - 1)) == 0, "bucket count must be a power of two");
    enum { kBuckets = B, kNodes = N };
    ChannelNode* buckets[B];
    ChannelNode nodes[N];
    int32_t nextIndex;
};

typedef ChannelCache<128, 256> AssertChannelCache;
typedef ChannelCache<64, 128> TraceChannelCache;

enum {
    IW_DEBUG_MESSAGE_SIZE = 2048,
    IW_DEBUG_SOLUTION_SIZE = 1024,
    IW_DEBUG_ASSERT_TEXT_SIZE = 2048,
    IW_DEBUG_TRACE_LINE_SIZE = 2048
};

// traceAllState values.
enum { IW_TRACE_ALL_OFF = 0, IW_TRACE_ALL_ON = 1, IW_TRACE_ALL_UNREAD = 2 };

struct IwDebugGlobals {
    IwDebugErrorCallbackFunc errorCallback;
    char messageText[IW_DEBUG_MESSAGE_SIZE];
    char solutionText[IW_DEBUG_SOLUTION_SIZE];
    uint32_t assertUID;
    const char* assertChannel;
    char assertText[IW_DEBUG_ASSERT_TEXT_SIZE];
    IwAssertTextCallbackFunc assertTextCallback;
    IwAssertCallbackFunc assertCallback;
    AssertChannelCache assertCache;
    uint8_t traceAllState;
    const char* traceChannel;
    TraceChannelCache traceCache;
};

extern IwDebugGlobals g_DebugGlobals;

// Puts the record in its load-time state; runs once when the library is loaded.
void IwDebugInitGlobals();

// Size-bounded append: never writes past size bytes and always terminates (when dst has room).
// Returns the length the full text would have had.
size_t IwDebugStrlcat(char* dst, const char* src, size_t size);

// Channel switches.
int32_t IwDebugTraceIsChannelOn(const char* channel, int32_t defaultState);
int32_t IwDebugTraceChannelSwitch(const char* channel, int32_t newState);
int32_t IwDebugAssertIsChannelOn(const char* channel);
void IwDebugClearConfigCache();

// Trace output.
void IwDebugTraceSetTraceChannel(const char* channel);
void IwDebugTraceLinePrintf(const char* fmt, ...) IW_PRINTF_FORMAT(1, 2);
void IwDebugTraceLineVPrintf(const char* fmt, va_list args) IW_PRINTF_FORMAT(1, 0);
int IwDebugTraceDisable(int disable);

// Assert and error reports.
void IwDebugAssertSetUID(unsigned int uid);
void IwDebugAssertSetMessage(const char* fmt, ...) IW_PRINTF_FORMAT(1, 2);
void IwDebugAssertSetSolution(const char* fmt, ...) IW_PRINTF_FORMAT(1, 2);
int IwDebugAssertShow(const char* expression, const char* file, int line, int allowIgnore);
IwAssertCallbackFunc IwAssertRegisterCallback(IwAssertCallbackFunc callback);
IwAssertTextCallbackFunc IwAssertRegisterTextCallback(IwAssertTextCallbackFunc callback);
IwDebugErrorCallbackFunc IwDebugErrorRegisterCallback(IwDebugErrorCallbackFunc callback);
int IwDebugErrorShow(const char* fmt, ...) IW_PRINTF_FORMAT(1, 2);

#endif
