// In-memory sound backend for unit tests: streams that hold their bytes, finish playback buffers
// at once and capture blocks when the test says so.
#include "audio_backend.h"

#include "audio_backend_memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tamovox {

// Each block is finished only by memory_audio::finishCaptureBlock, never by time passing.
struct CaptureStream {
    std::uint8_t blocks[kCaptureQueueBlocks][kCaptureBlockBytes] = {};
    // -1 while the block is queued on the device, else the byte count the test gave;
    // captureBlockDone returns this value as it is.
    int recorded[kCaptureQueueBlocks] = {-1, -1, -1};
};
struct PlaybackStream {
    // Counts every byte given to writePlayback; playbackBytesPlayed reports all of it as played at
    // once.
    std::uint64_t written = 0;  // bytes
};
struct RenderStream {
    int queued = 0;
};

namespace {
std::mutex g_lock;
// When false, every open, volume call and endpoint lookup fails as with no server, and both lost
// checks report true.
bool g_present = true;
float g_volumes[2] = {1.0f, 1.0f};
// The capture stream opened last, the only one finishCaptureBlock writes into; closing it sets
// this back to null.
CaptureStream* g_capture = nullptr;
// Counts writePlayback calls over all streams, not bytes; atomic because writePlayback takes no
// lock.
std::atomic<int> g_playbackWritten{0};
std::vector<AudioEndpoint> g_sources;
std::optional<AudioEndpoint> g_defaultSource;
std::optional<AudioEndpoint> g_defaultSink;

// The default device, or the one named among the listed ones and the default (g_lock held).
EndpointLookup describe(const std::vector<AudioEndpoint>& listed, const std::optional<AudioEndpoint>& byDefault,
                        const char* device, AudioEndpoint& out)
{
    if (!g_present)
        return EndpointLookup::NoServer;
    // With no device named, the default is the answer, or Missing while setEndpoints has not run.
    std::optional<AudioEndpoint> found = byDefault;
    if (device) {
        found.reset();
        // The last listed entry with that name wins; a name found neither in the list nor as the
        // default gives Missing.
        for (const AudioEndpoint& e : listed)
            if (std::strcmp(e.device, device) == 0)
                found = e;
        // A name equal to the default's takes the default's entry over a listed one of the same
        // name.
        if (byDefault && std::strcmp(byDefault->device, device) == 0)
            found = byDefault;
    }
    if (!found)
        return EndpointLookup::Missing;
    out = *found;
    return EndpointLookup::Found;
}

// A single watcher; setServerPresent(false) removes it, so watchDeviceVolumes must be called again
// after a loss.
VolumeWatcher g_watcher = nullptr;  // guarded by g_lock

// Called without g_lock, as the sound library calls it from its own thread.
void tellWatcher()
{
    VolumeWatcher watcher = nullptr;
    {
        std::lock_guard lock(g_lock);
        // Copied under the lock and called outside it, so a watcher that calls a volume function
        // does not block on g_lock.
        watcher = g_watcher;
    }
    if (watcher)
        watcher(true);
}

// Source is g_volumes[0], Sink is g_volumes[1].
int index(VolumeTarget target) { return target == VolumeTarget::Source ? 0 : 1; }

}  // namespace

// The source name is ignored; a second open replaces g_capture, and the earlier stream then never
// gets a finished block.
int openCaptureStream(const char*, CaptureStream*& out)
{
    std::lock_guard lock(g_lock);
    if (!g_present)
        return kAudioNoServer;
    out = g_capture = new CaptureStream;
    return kAudioOk;
}

int captureBlockDone(CaptureStream* stream, int i)
{
    std::lock_guard lock(g_lock);
    return stream->recorded[i];
}

std::uint8_t* captureBlockData(CaptureStream* stream, int i) { return stream->blocks[i]; }

void requeueCaptureBlock(CaptureStream* stream, int i)
{
    std::lock_guard lock(g_lock);
    stream->recorded[i] = -1;
}

bool captureStreamLost(CaptureStream*)
{
    std::lock_guard lock(g_lock);
    return !g_present;
}

void closeCaptureStream(CaptureStream* stream)
{
    std::lock_guard lock(g_lock);
    if (g_capture == stream)
        g_capture = nullptr;
    delete stream;
}

// Returns at once: the test finishes blocks by hand, so there is nothing to wait for.
void waitCaptureProgress(CaptureStream*, int) {}

int openPlaybackStream(PlaybackStream*& out, int, int)
{
    std::lock_guard lock(g_lock);
    if (!g_present)
        return kAudioNoServer;
    out = new PlaybackStream;
    return kAudioOk;
}

// The sound itself is dropped; only its length and the call are counted.
void writePlayback(PlaybackStream* stream, const std::uint8_t*, int bytes)
{
    stream->written += static_cast<std::uint64_t>(bytes);
    ++g_playbackWritten;
}

std::uint64_t playbackBytesPlayed(PlaybackStream* stream) { return stream->written; }
void finishPlayback(PlaybackStream*) {}
bool playbackHasRoom(PlaybackStream*) { return true; }
void setPlaybackTotal(PlaybackStream*, int) {}
int playbackUnderflows(PlaybackStream*) { return 0; }

bool playbackStreamLost(PlaybackStream*)
{
    std::lock_guard lock(g_lock);
    return !g_present;
}

std::string playbackStateText(PlaybackStream* stream) { return "écrit " + std::to_string(stream->written); }
void closePlaybackStream(PlaybackStream* stream) { delete stream; }
void waitPlaybackProgress(PlaybackStream*, int) {}

int openRenderStream(RenderStream*& out, int bufferMs, int& bufferFrames)
{
    std::lock_guard lock(g_lock);
    if (!g_present)
        return kAudioNoServer;
    out = new RenderStream;
    // 48 frames a millisecond, so 20 ms gives 960 frames; bufferMs is taken as given, with no
    // clamping.
    bufferFrames = kRenderRate / 1000 * bufferMs;
    return kAudioOk;
}

int renderPaddingFrames(RenderStream*) { return 0; }
int writeRenderFrames(RenderStream*, const float*, int) { return 0; }
void closeRenderStream(RenderStream* stream) { delete stream; }

bool getDeviceVolume(VolumeTarget target, float& volume)
{
    std::lock_guard lock(g_lock);
    if (!g_present)
        return false;
    volume = g_volumes[index(target)];
    return true;
}

bool setDeviceVolume(VolumeTarget target, float volume)
{
    {
        std::lock_guard lock(g_lock);
        if (!g_present)
            return false;
        // Stored within 0.0..1.0, so 1.5 reads back as 1.0; the watcher hears of it after the lock
        // is released.
        g_volumes[index(target)] = std::clamp(volume, 0.0f, 1.0f);
    }
    tellWatcher();
    return true;
}

bool watchDeviceVolumes(VolumeWatcher changed)
{
    std::lock_guard lock(g_lock);
    if (!g_present)
        return false;
    g_watcher = changed;
    return true;
}

bool listCaptureEndpoints(std::vector<AudioEndpoint>& out)
{
    std::lock_guard lock(g_lock);
    // With no server: an empty list and false.
    out = g_present ? g_sources : std::vector<AudioEndpoint>{};
    return g_present;
}

EndpointLookup describeCaptureEndpoint(const char* device, AudioEndpoint& out)
{
    std::lock_guard lock(g_lock);
    return describe(g_sources, g_defaultSource, device, out);
}

EndpointLookup describeRenderEndpoint(const char* device, AudioEndpoint& out)
{
    std::lock_guard lock(g_lock);
    // No sinks are listed, so a render lookup matches only the default sink's name.
    return describe({}, g_defaultSink, device, out);
}

namespace memory_audio {

void setServerPresent(bool present)
{
    VolumeWatcher lost = nullptr;
    {
        std::lock_guard lock(g_lock);
        g_present = present;
        if (!present)
            std::swap(lost, g_watcher);  // the watch ends with the server
    }
    if (lost)
        lost(false);
}

void setVolume(VolumeTarget target, float volume)
{
    {
        std::lock_guard lock(g_lock);
        // Unlike setDeviceVolume, the value is not clamped and is stored even with no server, as a
        // change from outside the client.
        g_volumes[index(target)] = volume;
    }
    tellWatcher();
}

float volume(VolumeTarget target)
{
    std::lock_guard lock(g_lock);
    return g_volumes[index(target)];
}

void finishCaptureBlock(int i, const std::uint8_t* data, int bytes)
{
    std::lock_guard lock(g_lock);
    if (!g_capture)
        return;
    // i must be 0..2; the copy is clamped to the block size, but recorded keeps bytes as given, so
    // -1 copies nothing and leaves the block queued.
    std::memcpy(g_capture->blocks[i], data, static_cast<std::size_t>(std::clamp(bytes, 0, kCaptureBlockBytes)));
    g_capture->recorded[i] = bytes;
}

int playbackBuffersWritten() { return g_playbackWritten; }

// Replaces the list and sets both defaults, so lookups without a device name succeed from here on.
void setEndpoints(const std::vector<AudioEndpoint>& sources, const AudioEndpoint& defaultSource, const AudioEndpoint& defaultSink)
{
    std::lock_guard lock(g_lock);
    g_sources = sources;
    g_defaultSource = defaultSource;
    g_defaultSink = defaultSink;
}

}  // namespace memory_audio

}  // namespace tamovox
