// PulseAudio backend, the streams: capture, PCM playback and render, over libpulse's threaded
// mainloop and asynchronous API. Each stream owns its connection (mainloop + context), so that a
// sound server that goes away fails every stream on its own and the next open simply connects
// afresh. The connection itself, the volumes and the source names: audio_backend_pulse_context.cpp.
#include "audio_backend.h"

#include "audio_backend_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

namespace tamovox {

namespace {

constexpr std::uint32_t kServerChooses = static_cast<std::uint32_t>(-1);  // a buffer attribute left to the server

// Common to the three streams: the connection, the stream, and news for the owning thread.
struct StreamBase {
    pulse::Connection conn;
    pa_stream* stream = nullptr;
    std::atomic<bool> lost{false};
    // News for the owning thread, so that it sleeps until something happens instead of polling.
    std::mutex newsLock;
    std::condition_variable newsArrived;
    std::uint64_t news = 0;      // guarded by newsLock
    std::uint64_t newsSeen = 0;  // owning thread only
};

// Mainloop thread: something happened on the stream.
void postNews(StreamBase& base)
{
    {
        std::lock_guard lock(base.newsLock);
        ++base.news;
    }
    base.newsArrived.notify_one();
}

void waitNews(StreamBase& base, int timeoutMs)
{
    std::unique_lock lock(base.newsLock);
    base.newsArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return base.news != base.newsSeen; });
    base.newsSeen = base.news;
}

void streamStateChanged(pa_stream* s, void* userdata)
{
    auto* base = static_cast<StreamBase*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
        base->lost = true;
    postNews(*base);
    pa_threaded_mainloop_signal(base->conn.loop, 0);
}

// Waits for the stream (mainloop locked); kAudioOk, kAudioNoServer, or the server's refusal code.
int waitStreamReady(StreamBase& base)
{
    for (;;) {
        pa_stream_state_t state = pa_stream_get_state(base.stream);
        if (state == PA_STREAM_READY)
            return kAudioOk;
        if (!PA_STREAM_IS_GOOD(state)) {
            if (!pulse::contextReady(base.conn.context))
                return kAudioNoServer;
            int error = pa_context_errno(base.conn.context);
            return error > 0 ? error : PA_ERR_UNKNOWN;
        }
        pa_threaded_mainloop_wait(base.conn.loop);
    }
}

void closeBase(StreamBase& base)
{
    if (base.conn.loop && base.stream) {
        pa_threaded_mainloop_lock(base.conn.loop);
        pa_stream_set_state_callback(base.stream, nullptr, nullptr);
        pa_stream_set_read_callback(base.stream, nullptr, nullptr);
        pa_stream_set_write_callback(base.stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(base.stream, nullptr, nullptr);
        pa_stream_disconnect(base.stream);
        pa_stream_unref(base.stream);
        base.stream = nullptr;
        pa_threaded_mainloop_unlock(base.conn.loop);
    }
    pulse::disconnect(base.conn);
}

bool baseLost(StreamBase& base)
{
    return base.lost.load() || !pulse::contextReady(base.conn.context);
}

enum class Direction { Record, Playback };

// What tells the three streams apart; the rest of an open is common.
struct StreamSetup {
    const char* role = nullptr;              // media role of the stream's own connection
    const char* name = nullptr;              // stream name the server shows
    pa_sample_spec spec{};
    const pa_channel_map* map = nullptr;     // nullptr: the server's default for the channel count
    Direction direction = Direction::Playback;
    const char* device = nullptr;            // nullptr: PULSE_SOURCE / PULSE_SINK, else the server's default
    pa_buffer_attr attr{};
    pa_stream_flags_t flags = PA_STREAM_NOFLAGS;
    pa_stream_request_cb_t onData = nullptr; // read or write callback, given the StreamBase; may be none
};

// The device the stream asks for by name: the setup's, else PULSE_SOURCE / PULSE_SINK; nullptr
// when the server chooses.
const char* namedDevice(const StreamSetup& setup)
{
    if (setup.device)
        return setup.device;
    const char* name = setup.direction == Direction::Record ? pulse::defaultSourceName() : pulse::defaultSinkName();
    return name[0] == '@' ? nullptr : name;  // "@DEFAULT_SOURCE@", "@DEFAULT_SINK@"
}

struct DeviceLookup {
    pa_threaded_mainloop* loop = nullptr;
    bool found = false;
};

template <typename Info>
void deviceLookedUp(pa_context*, const Info* info, int eol, void* userdata)
{
    auto* lookup = static_cast<DeviceLookup*>(userdata);
    if (eol == 0 && info)
        lookup->found = true;
    pa_threaded_mainloop_signal(lookup->loop, 0);
}

// kAudioOk when the server has the device, PA_ERR_NOENTITY when it has not (mainloop locked).
// PulseAudio refuses a stream on a device it lacks; PipeWire puts the stream on its default one
// instead, and a user's missing microphone would be heard as another. Asked first, a missing
// device means the same under both.
int checkDeviceKnown(pulse::Connection& c, Direction direction, const char* device)
{
    DeviceLookup lookup{c.loop};
    pa_operation* op = direction == Direction::Record
                           ? pa_context_get_source_info_by_name(c.context, device, deviceLookedUp<pa_source_info>, &lookup)
                           : pa_context_get_sink_info_by_name(c.context, device, deviceLookedUp<pa_sink_info>, &lookup);
    pulse::waitOperation(c.loop, op);
    if (!pulse::contextReady(c.context))
        return kAudioNoServer;
    return lookup.found ? kAudioOk : PA_ERR_NOENTITY;
}

// Connects, creates the stream and waits until the server has it ready. kAudioOk with the buffer
// attributes the server granted, else the status of the failure with nothing left open.
int openStream(StreamBase& base, const StreamSetup& setup, pa_buffer_attr& granted)
{
    if (!pulse::connect(base.conn, setup.role))
        return kAudioNoServer;
    pa_threaded_mainloop_lock(base.conn.loop);
    int status = kAudioOk;
    if (const char* device = namedDevice(setup))
        status = checkDeviceKnown(base.conn, setup.direction, device);
    if (status == kAudioOk) {
        base.stream = pa_stream_new(base.conn.context, setup.name, &setup.spec, setup.map);
        status = PA_ERR_UNKNOWN;
    }
    if (base.stream) {
        pa_stream_set_state_callback(base.stream, streamStateChanged, &base);
        if (setup.onData && setup.direction == Direction::Record)
            pa_stream_set_read_callback(base.stream, setup.onData, &base);
        if (setup.onData && setup.direction == Direction::Playback)
            pa_stream_set_write_callback(base.stream, setup.onData, &base);
        int connected = setup.direction == Direction::Record
                            ? pa_stream_connect_record(base.stream, setup.device, &setup.attr, setup.flags)
                            : pa_stream_connect_playback(base.stream, setup.device, &setup.attr, setup.flags, nullptr, nullptr);
        if (connected < 0)
            status = pulse::contextReady(base.conn.context) ? pa_context_errno(base.conn.context) : kAudioNoServer;
        else
            status = waitStreamReady(base);
        if (status == kAudioOk) {
            const pa_buffer_attr* actual = pa_stream_get_buffer_attr(base.stream);
            granted = actual ? *actual : setup.attr;
        }
    }
    pa_threaded_mainloop_unlock(base.conn.loop);
    if (status != kAudioOk)
        closeBase(base);
    return status;
}

pa_sample_spec voiceSpec() { return {.format = PA_SAMPLE_S16LE, .rate = kVoiceRate, .channels = 2}; }

}  // namespace

// ---- Capture ---------------------------------------------------------------------------------

struct CaptureStream : StreamBase {
    std::mutex lock;  // guards the blocks and the pending sound between the mainloop and the audio thread
    std::uint8_t blocks[kCaptureQueueBlocks][kCaptureBlockBytes] = {};
    int recorded[kCaptureQueueBlocks] = {-1, -1, -1};  // -1 queued on the device, else bytes recorded
    int filling = 0;                                   // block being recorded into
    int fillBytes = 0;
    std::deque<std::uint8_t> pending;                  // sound received while no block was queued
};

namespace {

constexpr std::size_t kCapturePendingMax = 2 * kVoiceBytesPerSecond;  // two seconds; older sound is dropped first

// Like a device with a queue of three buffers, fed from what the server has delivered. Sources
// that deliver in bursts larger than the queue lose nothing: the rest waits in `pending`.
void fillBlocks(CaptureStream& c)
{
    while (!c.pending.empty() && c.recorded[c.filling] == -1) {
        const std::size_t n = std::min<std::size_t>(c.pending.size(), static_cast<std::size_t>(kCaptureBlockBytes - c.fillBytes));
        std::copy_n(c.pending.begin(), n, c.blocks[c.filling] + c.fillBytes);
        c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(n));
        c.fillBytes += static_cast<int>(n);
        if (c.fillBytes == kCaptureBlockBytes) {
            c.recorded[c.filling] = kCaptureBlockBytes;
            c.filling = (c.filling + 1) % kCaptureQueueBlocks;
            c.fillBytes = 0;
        }
    }
}

void appendCapture(CaptureStream& c, const std::uint8_t* data, std::size_t bytes)
{
    std::lock_guard lock(c.lock);
    if (data)
        c.pending.insert(c.pending.end(), data, data + bytes);
    else
        c.pending.insert(c.pending.end(), bytes, 0);  // a hole in the stream is silence
    if (c.pending.size() > kCapturePendingMax)
        c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(c.pending.size() - kCapturePendingMax));
    fillBlocks(c);
}

void captureReadable(pa_stream* s, std::size_t, void* userdata)
{
    auto* c = static_cast<CaptureStream*>(static_cast<StreamBase*>(userdata));
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            return;
        appendCapture(*c, static_cast<const std::uint8_t*>(data), bytes);
        pa_stream_drop(s);
        postNews(*c);
    }
}

}  // namespace

int openCaptureStream(const char* source, CaptureStream*& out)
{
    const StreamSetup setup{
        .role = "phone", .name = "micro", .spec = voiceSpec(),
        .direction = Direction::Record, .device = source,
        // Delivered a block at a time; the three lengths in between are for playback.
        .attr = {.maxlength = kServerChooses, .tlength = 0, .prebuf = 0, .minreq = 0, .fragsize = kCaptureBlockBytes},
        .flags = PA_STREAM_ADJUST_LATENCY, .onData = captureReadable,
    };
    auto c = std::make_unique<CaptureStream>();
    pa_buffer_attr granted{};
    if (int status = openStream(*c, setup, granted); status != kAudioOk)
        return status;
    out = c.release();
    return kAudioOk;
}

int captureBlockDone(CaptureStream* c, int index)
{
    std::lock_guard lock(c->lock);
    fillBlocks(*c);
    return c->recorded[index];
}

std::uint8_t* captureBlockData(CaptureStream* c, int index) { return c->blocks[index]; }

void requeueCaptureBlock(CaptureStream* c, int index)
{
    std::lock_guard lock(c->lock);
    c->recorded[index] = -1;
}

bool captureStreamLost(CaptureStream* c) { return baseLost(*c); }

void waitCaptureProgress(CaptureStream* c, int timeoutMs) { waitNews(*c, timeoutMs); }

void closeCaptureStream(CaptureStream* c)
{
    if (!c)
        return;
    closeBase(*c);
    delete c;
}

// ---- PCM playback ----------------------------------------------------------------------------

struct PlaybackStream : StreamBase {
    std::uint64_t bytesWritten = 0;  // audio thread
    int bufferBytes = kPlaybackBufferBytes;
    int askedTotal = 0;              // audio thread: the total last asked of the server
    std::atomic<int> underflows{0};  // mainloop thread counts, audio thread reads
    std::atomic<bool> drained{false};  // the server has played out all that was written
};

namespace {

// The attributes of a playback stream: see openPlaybackStream.
pa_buffer_attr playbackAttributes(int bufferBytes, int totalBytes)
{
    const auto buffer = static_cast<std::uint32_t>(bufferBytes);
    const auto total = static_cast<std::uint32_t>(std::clamp(totalBytes, 2 * bufferBytes, kPlaybackBuffers * kPlaybackBufferBytes) / 4 * 4);
    return {.maxlength = kServerChooses, .tlength = total, .prebuf = std::min(2 * buffer, total / 2), .minreq = buffer,
            .fragsize = kServerChooses};
}

// Mainloop thread: the sink found nothing to play.
void playbackUnderflow(pa_stream*, void* userdata)
{
    ++static_cast<PlaybackStream*>(static_cast<StreamBase*>(userdata))->underflows;
}

// Mainloop thread: the server asks for more, so a buffer has been played.
void playbackWritable(pa_stream*, std::size_t, void* userdata)
{
    auto* base = static_cast<StreamBase*>(userdata);
    postNews(*base);
    pulse::signalLoop(base->conn.loop);
}

}  // namespace

int openPlaybackStream(PlaybackStream*& out, int bufferBytes, int totalBytes)
{
    bufferBytes = std::clamp(bufferBytes, 4, kPlaybackBufferBytes) / 4 * 4;  // whole frames
    // The total is the whole latency: a sink that would otherwise take seconds at a time (a null
    // sink, a timer-scheduled card) is held to it. The server asks for the next buffer when one
    // has been played, and keeps for itself (total - 2 buffers) / 2 of the total: none with two
    // buffers of 125 ms, a quarter with four of 15.6 ms.
    const StreamSetup setup{
        .role = "phone", .name = "voix", .spec = voiceSpec(),
        .direction = Direction::Playback,
        .attr = playbackAttributes(bufferBytes, totalBytes),
        .flags = PA_STREAM_ADJUST_LATENCY, .onData = playbackWritable,
    };
    auto p = std::make_unique<PlaybackStream>();
    pa_buffer_attr granted{};
    if (int status = openStream(*p, setup, granted); status != kAudioOk)
        return status;
    p->bufferBytes = bufferBytes;
    p->askedTotal = static_cast<int>(setup.attr.tlength);
    pa_threaded_mainloop_lock(p->conn.loop);
    pa_stream_set_underflow_callback(p->stream, playbackUnderflow, static_cast<StreamBase*>(p.get()));
    pa_threaded_mainloop_unlock(p->conn.loop);
    out = p.release();
    return kAudioOk;
}

void writePlayback(PlaybackStream* p, const std::uint8_t* data, int byteCount)
{
    const auto bytes = static_cast<std::size_t>(std::max(byteCount, 0)) / 4 * 4;  // whole frames
    pa_threaded_mainloop_lock(p->conn.loop);
    if (p->stream && bytes > 0 && pa_stream_write(p->stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0)
        p->bytesWritten += bytes;
    pa_threaded_mainloop_unlock(p->conn.loop);
}

bool playbackHasRoom(PlaybackStream* p)
{
    pa_threaded_mainloop_lock(p->conn.loop);
    const std::size_t writable = p->stream ? pa_stream_writable_size(p->stream) : 0;
    const pa_buffer_attr* attr = p->stream ? pa_stream_get_buffer_attr(p->stream) : nullptr;
    const std::size_t granted = attr ? attr->tlength : 0;
    pa_threaded_mainloop_unlock(p->conn.loop);
    if (writable == static_cast<std::size_t>(-1) || writable < static_cast<std::size_t>(p->bufferBytes))
        return false;
    // PipeWire grants more than asked (three requests: 375 ms for the default mode's 250) and would
    // take it all; the queue keeps to what was asked, give or take the server's rounding.
    const std::size_t queued = granted > writable ? granted - writable : 0;
    const auto limit = static_cast<std::size_t>(p->askedTotal + p->askedTotal / 16);
    return queued + static_cast<std::size_t>(p->bufferBytes) <= std::max(limit, static_cast<std::size_t>(2 * p->bufferBytes));
}

void setPlaybackTotal(PlaybackStream* p, int totalBytes)
{
    const pa_buffer_attr attr = playbackAttributes(p->bufferBytes, totalBytes);
    p->askedTotal = static_cast<int>(attr.tlength);
    pa_threaded_mainloop_lock(p->conn.loop);
    if (p->stream) {
        if (pa_operation* op = pa_stream_set_buffer_attr(p->stream, &attr, nullptr, nullptr))
            pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(p->conn.loop);
}

int playbackUnderflows(PlaybackStream* p) { return p->underflows; }

void finishPlayback(PlaybackStream* p)
{
    pa_threaded_mainloop_lock(p->conn.loop);
    if (p->stream) {
        const auto drained = [](pa_stream*, int success, void* userdata) {
            auto* stream = static_cast<PlaybackStream*>(static_cast<StreamBase*>(userdata));
            stream->drained = success != 0;
            postNews(*stream);
        };
        if (pa_operation* op = pa_stream_drain(p->stream, drained, static_cast<StreamBase*>(p)))
            pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(p->conn.loop);
}

std::uint64_t playbackBytesPlayed(PlaybackStream* p)
{
    if (p->drained)
        return p->bytesWritten;
    pa_threaded_mainloop_lock(p->conn.loop);
    std::size_t writable = p->stream ? pa_stream_writable_size(p->stream) : 0;
    const pa_buffer_attr* attr = p->stream ? pa_stream_get_buffer_attr(p->stream) : nullptr;
    const std::uint64_t target = attr ? attr->tlength : 0;
    pa_threaded_mainloop_unlock(p->conn.loop);
    if (writable == static_cast<std::size_t>(-1))
        writable = 0;
    // What the server has not yet asked back is still waiting to be played.
    std::uint64_t pending = target > writable ? target - writable : 0;
    pending = std::min(pending, p->bytesWritten);
    return p->bytesWritten - pending;
}

bool playbackStreamLost(PlaybackStream* p) { return baseLost(*p); }

std::string playbackStateText(PlaybackStream* p)
{
    pa_threaded_mainloop_lock(p->conn.loop);
    const std::size_t writable = p->stream ? pa_stream_writable_size(p->stream) : 0;
    const pa_buffer_attr* attr = p->stream ? pa_stream_get_buffer_attr(p->stream) : nullptr;
    const pa_buffer_attr granted = attr ? *attr : pa_buffer_attr{};
    pa_threaded_mainloop_unlock(p->conn.loop);
    const long long room = writable == static_cast<std::size_t>(-1) ? -1 : static_cast<long long>(writable);
    char text[192];
    std::snprintf(text, sizeof text, "demandé %d, accordé %u / prebuf %u / minreq %u, libre %lld, écrit %llu, %d sous-alimentation(s)",
                  p->askedTotal, granted.tlength, granted.prebuf, granted.minreq, room,
                  static_cast<unsigned long long>(p->bytesWritten), p->underflows.load());
    return text;
}

void waitPlaybackProgress(PlaybackStream* p, int timeoutMs) { waitNews(*p, timeoutMs); }

void closePlaybackStream(PlaybackStream* p)
{
    if (!p)
        return;
    closeBase(*p);
    delete p;
}

// ---- Render ----------------------------------------------------------------------------------

struct RenderStream : StreamBase {
    std::uint32_t targetLength = 0;  // bytes
};

int openRenderStream(RenderStream*& out, int bufferMs, int& bufferFrames)
{
    constexpr int kFrameBytes = kRenderChannels * static_cast<int>(sizeof(float));
    pa_channel_map stereo;
    pa_channel_map_init_stereo(&stereo);
    // Our own format whatever the sink's: the server converts rate, format and channels.
    const StreamSetup setup{
        .role = "music", .name = "opus",
        .spec = {.format = PA_SAMPLE_FLOAT32LE, .rate = kRenderRate, .channels = kRenderChannels}, .map = &stereo,
        .direction = Direction::Playback,
        .attr = {.maxlength = kServerChooses,
                 .tlength = static_cast<std::uint32_t>(kRenderRate / 1000 * std::clamp(bufferMs, 20, 2000) * kFrameBytes),
                 .prebuf = static_cast<std::uint32_t>(kRenderRate / 1000 * std::clamp(bufferMs / 10, 10, 100) * kFrameBytes),
                 .minreq = kServerChooses,
                 .fragsize = kServerChooses},
        .flags = PA_STREAM_ADJUST_LATENCY,
    };
    auto r = std::make_unique<RenderStream>();
    pa_buffer_attr granted{};
    if (int status = openStream(*r, setup, granted); status != kAudioOk)
        return status;
    r->targetLength = granted.tlength;
    bufferFrames = static_cast<int>(r->targetLength / kFrameBytes);
    out = r.release();
    return kAudioOk;
}

int renderPaddingFrames(RenderStream* r)
{
    if (baseLost(*r))
        return -1;
    pa_threaded_mainloop_lock(r->conn.loop);
    std::size_t writable = pa_stream_writable_size(r->stream);
    pa_threaded_mainloop_unlock(r->conn.loop);
    if (writable == static_cast<std::size_t>(-1))
        return -1;
    std::size_t queued = r->targetLength > writable ? r->targetLength - writable : 0;
    return static_cast<int>(queued / (kRenderChannels * sizeof(float)));
}

int writeRenderFrames(RenderStream* r, const float* values, int frames)
{
    if (baseLost(*r))
        return -1;
    if (frames <= 0)
        return 0;
    pa_threaded_mainloop_lock(r->conn.loop);
    int result = pa_stream_write(r->stream, values, static_cast<std::size_t>(frames) * kRenderChannels * sizeof(float), nullptr,
                                 0, PA_SEEK_RELATIVE);
    pa_threaded_mainloop_unlock(r->conn.loop);
    return result == 0 ? 0 : -1;
}

void closeRenderStream(RenderStream* r)
{
    if (!r)
        return;
    closeBase(*r);
    delete r;
}

}  // namespace tamovox
