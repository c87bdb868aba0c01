#include "IwDebug.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "s3e_host.h"

IwDebugGlobals g_DebugGlobals;

// The date and time of the second the last line was written in. The conversion to local time
// is the dear part of a line (glibc looks at the zone file again on every call when TZ is unset),
// and within one second its text cannot change.
static time_t s_stampSecond;
static bool s_stampValid;
static char s_stamp[32];
static size_t s_stampLen;

void IwDebugInitGlobals() {
    memset(&g_DebugGlobals, 0, sizeof(g_DebugGlobals));
    g_DebugGlobals.traceAllState = IW_TRACE_ALL_UNREAD;
    s_stampValid = false;
}

// Load-time state, before any operation can run. No configuration is read here.
__attribute__((constructor)) static void IwDebugLoad() {
    IwDebugInitGlobals();
}

size_t IwDebugStrlcat(char* dst, const char* src, size_t size) {
    size_t dstLen = 0;
    while (dstLen < size && dst[dstLen] != '\0') dstLen++;
    size_t srcLen = strlen(src);
    if (dstLen == size) return size + srcLen;  // dst not terminated within size: leave it
    size_t room = size - dstLen - 1;
    size_t copy = srcLen < room ? srcLen : room;
    memcpy(dst + dstLen, src, copy);
    dst[dstLen + copy] = '\0';
    return dstLen + srcLen;
}

// ---- Channel caches ------------------------------------------------------------------------

template <int B, int N>
static ChannelNode** BucketOf(ChannelCache<B, N>& cache, const char* channel) {
    return &cache.buckets[reinterpret_cast<uintptr_t>(channel) & (B - 1)];
}

template <int B, int N>
static ChannelNode* CacheLookup(ChannelCache<B, N>& cache, const char* channel) {
    for (ChannelNode* n = *BucketOf(cache, channel); n != NULL; n = n->next) {
        if (n->channel == channel) return n;
    }
    return NULL;
}

// Only called after a lookup missed. Takes the next node of the pool, evicting its entry.
// Inlined into each miss: a call of its own cost the miss a sixth more on ARM.
template <int B, int N>
__attribute__((always_inline)) inline static void CacheInsert(ChannelCache<B, N>& cache,
                                                              const char* channel, int32_t state) {
    int32_t i = cache.nextIndex;
    ChannelNode* n = &cache.nodes[i];

    if (n->channel != NULL) {
        ChannelNode** link = BucketOf(cache, n->channel);
        while (*link != NULL && *link != n) link = &(*link)->next;
        if (*link == n) *link = n->next;
        n->next = NULL;
        n->channel = NULL;
    }

    n->channel = channel;
    cache.nextIndex = (i + 1 == N) ? 0 : i + 1;
    n->state = state;

    // Append at the tail, reading the chain as it is after the eviction.
    ChannelNode** tail = BucketOf(cache, channel);
    while (*tail != NULL) tail = &(*tail)->next;
    *tail = n;
}

template <int B, int N>
static void CacheClear(ChannelCache<B, N>& cache) {
    memset(&cache, 0, sizeof(cache));
}

// Configured states are 0, 1 or 2; anything else counts as no value.
static bool ReadChannelState(const char* group, const char* key, int32_t* state) {
    int value = 0;
    if (s3eConfigGetInt(group, key, &value) != S3E_RESULT_SUCCESS) return false;
    if (static_cast<uint32_t>(value) > 2) return false;
    *state = value;
    return true;
}

// The miss: reads the configuration and caches the channel. Kept out of line so that a hit
// costs only the mask, the compares and a return.
__attribute__((noinline)) static int32_t TraceMiss(const char* channel, int32_t defaultState) {
    IwDebugGlobals& g = g_DebugGlobals;
    // A null channel would read as a free node; it is never cached and counts as off. No chain
    // holds a null channel, so only a miss meets it.
    if (channel == NULL) return 0;
    if (g.traceAllState == IW_TRACE_ALL_UNREAD) {
        // Moved on first, so "all" is read once per load even when the read fails.
        g.traceAllState = IW_TRACE_ALL_OFF;
        int all = 0;
        if (s3eConfigGetInt("trace", "all", &all) == S3E_RESULT_SUCCESS && all == 1) {
            g.traceAllState = IW_TRACE_ALL_ON;
            return 1;
        }
    }

    int32_t state = defaultState;
    ReadChannelState("trace", channel, &state);
    CacheInsert(g.traceCache, channel, state);
    return state != 0;
}

int32_t IwDebugTraceIsChannelOn(const char* channel, int32_t defaultState) {
    IwDebugGlobals& g = g_DebugGlobals;
    if (g.traceAllState == IW_TRACE_ALL_ON) return channel != NULL;

    ChannelNode* hit = CacheLookup(g.traceCache, channel);
    if (hit != NULL) return hit->state != 0;
    return TraceMiss(channel, defaultState);
}

int32_t IwDebugTraceChannelSwitch(const char* channel, int32_t newState) {
    if (channel == NULL) return 0;
    IwDebugGlobals& g = g_DebugGlobals;
    int32_t wasOn = IwDebugTraceIsChannelOn(channel, newState);

    ChannelNode* hit = CacheLookup(g.traceCache, channel);
    if (hit != NULL) {
        int32_t old = hit->state;
        hit->state = newState;
        return old != 0;
    }
    // Only while all channels are on: the query cached nothing.
    CacheInsert(g.traceCache, channel, newState);
    return wasOn;
}

int32_t IwDebugAssertIsChannelOn(const char* channel) {
    IwDebugGlobals& g = g_DebugGlobals;
    g.assertChannel = channel;
    if (channel == NULL) return 0;

    ChannelNode* hit = CacheLookup(g.assertCache, channel);
    if (hit != NULL) return hit->state != 0;

    int32_t state = 1;
    ReadChannelState("Assert", channel, &state);
    CacheInsert(g.assertCache, channel, state);
    return state != 0;
}

void IwDebugClearConfigCache() {
    CacheClear(g_DebugGlobals.traceCache);
    CacheClear(g_DebugGlobals.assertCache);
}

// ---- Trace output --------------------------------------------------------------------------

void IwDebugTraceSetTraceChannel(const char* channel) {
    g_DebugGlobals.traceChannel = channel;
}

void IwDebugTraceLinePrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    IwDebugTraceLineVPrintf(fmt, args);
    va_end(args);
}

static size_t PutStamp(char* line) {
    time_t now = time(NULL);
    if (!s_stampValid || now != s_stampSecond) {
        struct tm local;
        s_stampLen = 0;
        // On failure strftime leaves the buffer undefined; the stamp is empty then, and the
        // conversion is tried again for the next line.
        if (localtime_r(&now, &local) != NULL) {
            s_stampLen = strftime(s_stamp, sizeof(s_stamp), "%d/%m/%y %H:%M:%S", &local);
        }
        s_stamp[s_stampLen] = '\0';
        s_stampSecond = now;
        s_stampValid = s_stampLen > 0;
    }
    memcpy(line, s_stamp, s_stampLen + 1);
    return s_stampLen;
}

// Appends text within the line, cutting it at the end of the buffer, unterminated; returns the
// new length.
static size_t Put(char* line, size_t len, const char* text) {
    while (*text != '\0' && len < IW_DEBUG_TRACE_LINE_SIZE - 1) line[len++] = *text++;
    return len;
}

// The timer's signed milliseconds modulo 1000 as C's % gives it (the sign of the dividend), in
// 32-bit arithmetic: ARMv6 has no divide instruction, and libgcc's 64-bit division costs ten
// times this. With u = hi * 2^32 + lo and 2^32 = 4294967 * 1000 + 296, u and hi % 1000 * 296 +
// lo % 1000 (below 2^19) leave the same remainder.
static int Millis(int64_t ms) {
    uint64_t u = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    uint32_t hi = static_cast<uint32_t>(u >> 32) % 1000u;
    uint32_t lo = static_cast<uint32_t>(u) % 1000u;
    int r = static_cast<int>((hi * 296u + lo) % 1000u);
    return ms < 0 ? -r : r;
}

void IwDebugTraceLineVPrintf(const char* fmt, va_list args) {
    // One line on the stack, cut at its end: tracing must not allocate.
    char line[IW_DEBUG_TRACE_LINE_SIZE];
    size_t len = PutStamp(line);

    // ".%03d " of the timer's remainder, by hand for the usual 0..999. The stamp is at most 31
    // characters, so the piece always fits.
    int millis = Millis(s3eTimerGetUTC());
    if (millis >= 0) {
        line[len++] = '.';
        line[len++] = static_cast<char>('0' + millis / 100);
        line[len++] = static_cast<char>('0' + millis / 10 % 10);
        line[len++] = static_cast<char>('0' + millis % 10);
        line[len++] = ' ';
    } else {
        len += static_cast<size_t>(snprintf(line + len, sizeof(line) - len, ".%03d ", millis));
    }

    if (g_DebugGlobals.traceChannel != NULL) {
        len = Put(line, len, g_DebugGlobals.traceChannel);
        len = Put(line, len, ": ");
        g_DebugGlobals.traceChannel = NULL;
    }

    // The text is copied as it is read; from a '%' on, it is formatted after all, from its
    // start. Up to that '%' both give the same bytes.
    if (fmt != NULL) {
        size_t start = len;
        const char* p = fmt;
        while (*p != '\0' && *p != '%' && len < IW_DEBUG_TRACE_LINE_SIZE - 1) line[len++] = *p++;
        if (*p == '%' && len < IW_DEBUG_TRACE_LINE_SIZE - 1) {
            vsnprintf(line + start, sizeof(line) - start, fmt, args);
            s3eDebugTraceLine(line);
            return;
        }
    }
    line[len] = '\0';
    s3eDebugTraceLine(line);
}

int IwDebugTraceDisable(int disable) {
    return s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, disable == 0 ? 1 : 0);
}

// ---- Assert and error reports --------------------------------------------------------------

static const char kMessagePrefix[] = "Message: ";
static const char kSolutionPrefix[] = "\nSolution: ";

void IwDebugAssertSetUID(unsigned int uid) {
    g_DebugGlobals.assertUID = uid;
}

void IwDebugAssertSetMessage(const char* fmt, ...) {
    IwDebugGlobals& g = g_DebugGlobals;
    if (fmt == NULL || fmt[0] == '\0') {
        g.messageText[0] = '\0';
    } else {
        const size_t prefixLen = sizeof(kMessagePrefix) - 1;
        memcpy(g.messageText, kMessagePrefix, sizeof(kMessagePrefix));
        va_list args;
        va_start(args, fmt);
        // 2047 less the prefix, so the closing newline always fits.
        vsnprintf(g.messageText + prefixLen, sizeof(g.messageText) - 1 - prefixLen, fmt, args);
        va_end(args);
        IwDebugStrlcat(g.messageText, "\n", sizeof(g.messageText));
    }
    if (g.assertTextCallback != NULL) {
        g.assertTextCallback(g.messageText + strlen(g.messageText));
    }
}

void IwDebugAssertSetSolution(const char* fmt, ...) {
    IwDebugGlobals& g = g_DebugGlobals;
    // A null or empty format keeps the solution set before.
    if (fmt == NULL || fmt[0] == '\0') return;
    const size_t prefixLen = sizeof(kSolutionPrefix) - 1;
    memcpy(g.solutionText, kSolutionPrefix, sizeof(kSolutionPrefix));
    va_list args;
    va_start(args, fmt);
    // 1022 less the prefix: the report format keeps two bytes of the buffer back.
    vsnprintf(g.solutionText + prefixLen, sizeof(g.solutionText) - 2 - prefixLen, fmt, args);
    va_end(args);
    IwDebugStrlcat(g.solutionText, "\n", sizeof(g.solutionText));
}

// Appends src to dst, which holds len characters, within size (strlcat's bound) and
// terminated; returns the new length.
static size_t Append(char* dst, size_t len, const char* src, size_t size) {
    while (*src != '\0' && len < size - 1) dst[len++] = *src++;
    dst[len] = '\0';
    return len;
}

// The part of a path behind its last slash or backslash.
static const char* FileName(const char* file) {
    const char* name = file;
    for (const char* p = file; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

int IwDebugAssertShow(const char* expression, const char* file, int line, int allowIgnore) {
    IwDebugGlobals& g = g_DebugGlobals;
    const char* channel = g.assertChannel != NULL ? g.assertChannel : "";
    g.assertChannel = NULL;

    // The header keeps one byte back; message and solution fill the rest of the buffer.
    int header;
    if (g.assertUID != 0) {
        header = snprintf(g.assertText, sizeof(g.assertText) - 1, "IwAssert failure (%s, %u).\n",
                          channel, static_cast<unsigned int>(g.assertUID));
    } else {
        header = snprintf(g.assertText, sizeof(g.assertText) - 1,
                          "IwAssert failure:\nChannel: %s\nFile: %s\nLine: %d\nExpression: %s\n",
                          channel, FileName(file), line, expression);
    }
    // Appended from the header's end as snprintf reports it (when it was not cut), rather than
    // found again byte by byte.
    size_t len = header >= 0 && static_cast<size_t>(header) < sizeof(g.assertText) - 2
                     ? static_cast<size_t>(header)
                     : strlen(g.assertText);
    len = Append(g.assertText, len, g.messageText, sizeof(g.assertText));
    Append(g.assertText, len, g.solutionText, sizeof(g.assertText));

    // Consumed whatever the callback answers.
    g.messageText[0] = '\0';
    g.solutionText[0] = '\0';

    if (g.assertCallback != NULL) {
        int answer = g.assertCallback(channel, expression, file, line, g.assertText);
        if (answer != IW_CALLBACK_CONTINUE_HANDLING) return answer;
    }

    // State 2: the report goes to the trace output instead of being shown.
    ChannelNode* node = CacheLookup(g.assertCache, channel);
    if (node != NULL && node->state == 2) {
        s3eDebugTraceLine(g.assertText);
        return S3E_DEBUG_ANSWER_CONTINUE;
    }

    int answer = s3eDebugAssertShow(
        allowIgnore ? S3E_DEBUG_MESSAGE_ASSERT_IGNORE : S3E_DEBUG_MESSAGE_ASSERT, g.assertText);
    switch (answer) {
        case S3E_DEBUG_ANSWER_STOP:
            s3eDebugTraceLine(s3eDebugIsDebuggerPresent() ? "Stop requested, debugger present"
                                                          : "Stop requested, no debugger present");
            break;
        case S3E_DEBUG_ANSWER_CONTINUE:
            s3eDebugTraceLine("Continuing...");
            break;
        case S3E_DEBUG_ANSWER_IGNORE:
            s3eDebugTraceLine("Ignoring...");
            break;
        default:
            break;
    }
    return answer;
}

IwAssertCallbackFunc IwAssertRegisterCallback(IwAssertCallbackFunc callback) {
    IwAssertCallbackFunc before = g_DebugGlobals.assertCallback;
    g_DebugGlobals.assertCallback = callback;
    return before;
}

IwAssertTextCallbackFunc IwAssertRegisterTextCallback(IwAssertTextCallbackFunc callback) {
    IwAssertTextCallbackFunc before = g_DebugGlobals.assertTextCallback;
    g_DebugGlobals.assertTextCallback = callback;
    return before;
}

IwDebugErrorCallbackFunc IwDebugErrorRegisterCallback(IwDebugErrorCallbackFunc callback) {
    IwDebugErrorCallbackFunc before = g_DebugGlobals.errorCallback;
    g_DebugGlobals.errorCallback = callback;
    return before;
}

int IwDebugErrorShow(const char* fmt, ...) {
    IwDebugGlobals& g = g_DebugGlobals;
    g.messageText[0] = '\0';
    const char* text = "Error";
    if (fmt != NULL && fmt[0] != '\0') {
        va_list args;
        va_start(args, fmt);
        vsnprintf(g.messageText, sizeof(g.messageText) - 1, fmt, args);
        va_end(args);
        text = g.messageText;
    }

    if (g.errorCallback != NULL) {
        int answer = g.errorCallback(text);
        if (answer != IW_CALLBACK_CONTINUE_HANDLING) return answer;
    }
    return s3eDebugErrorShow(S3E_DEBUG_MESSAGE_ERROR, text);
}
