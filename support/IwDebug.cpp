#include "IwDebug.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "s3e_host.h"

IwDebugGlobals g_DebugGlobals;

void IwDebugInitGlobals() {
    memset(&g_DebugGlobals, 0, sizeof(g_DebugGlobals));
    g_DebugGlobals.traceAllState = IW_TRACE_ALL_UNREAD;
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
template <int B, int N>
static void CacheInsert(ChannelCache<B, N>& cache, const char* channel, int32_t state) {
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

int32_t IwDebugTraceIsChannelOn(const char* channel, int32_t defaultState) {
    IwDebugGlobals& g = g_DebugGlobals;
    // A null channel would read as a free node; it is never cached and counts as off.
    if (channel == NULL) return 0;
    if (g.traceAllState == IW_TRACE_ALL_ON) return 1;

    ChannelNode* hit = CacheLookup(g.traceCache, channel);
    if (hit != NULL) return hit->state != 0;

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

// Length of the text in buf, which is terminated within size.
static size_t Used(const char* buf, size_t size) {
    size_t len = strnlen(buf, size);
    return len < size ? len : size - 1;
}

void IwDebugTraceLineVPrintf(const char* fmt, va_list args) {
    // One line on the stack, cut at its end: tracing must not allocate.
    char line[IW_DEBUG_TRACE_LINE_SIZE];
    line[0] = '\0';

    time_t now = time(NULL);
    struct tm local;
    if (localtime_r(&now, &local) != NULL) {
        // On failure strftime leaves the buffer undefined; keep it empty then.
        if (strftime(line, sizeof(line), "%d/%m/%y %H:%M:%S", &local) == 0) line[0] = '\0';
    }
    size_t len = Used(line, sizeof(line));

    int millis = static_cast<int>(s3eTimerGetUTC() % 1000);
    snprintf(line + len, sizeof(line) - len, ".%03d ", millis);
    len = Used(line, sizeof(line));

    if (g_DebugGlobals.traceChannel != NULL) {
        snprintf(line + len, sizeof(line) - len, "%s: ", g_DebugGlobals.traceChannel);
        g_DebugGlobals.traceChannel = NULL;
        len = Used(line, sizeof(line));
    }

    if (fmt != NULL) vsnprintf(line + len, sizeof(line) - len, fmt, args);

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
    if (g.assertUID != 0) {
        snprintf(g.assertText, sizeof(g.assertText) - 1, "IwAssert failure (%s, %u).\n", channel,
                 static_cast<unsigned int>(g.assertUID));
    } else {
        snprintf(g.assertText, sizeof(g.assertText) - 1,
                 "IwAssert failure:\nChannel: %s\nFile: %s\nLine: %d\nExpression: %s\n", channel,
                 FileName(file), line, expression);
    }
    IwDebugStrlcat(g.assertText, g.messageText, sizeof(g.assertText));
    IwDebugStrlcat(g.assertText, g.solutionText, sizeof(g.assertText));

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
