// The audio thread: half-duplex switching between the playback stream (push-to-talk released)
// and the capture stream (pressed); it never holds both devices.
//
// Design note. The sound server is a separate process that can stop and come back while the
// client runs. "No sound server" (absent at open, or the stream lost) is therefore a passing
// state: the transmit lamp turns yellow, the thread keeps following push-to-talk and the run flag,
// and it tries to open the stream again every second. A playback stream that has asked for
// nothing for two seconds is stuck (PipeWire can leave one so after underruns on a loaded
// machine) and is opened afresh; waiting for room never keeps a press from opening the
// microphone. Only a device that a running server refuses to open (a wrong source or sink name, a
// format it will not take) is the fatal case: two message boxes, the microphone level put back,
// exit code 1. A microphone chosen in the input device window that has since gone (an unplugged
// headset) is not that case: the default one takes its place at the press, and the help line
// says so.
//
// Between two steps the thread sleeps until its stream has news (a buffer played, sound
// recorded) rather than polling every 10 ms: a block leaves as soon as it is complete, and an
// idle listener costs almost nothing.
//
// Latency (TAMOVOX_LATENCY, latency.h). By default each playback buffer carries four playout
// slots, 125 ms, stretched or shrunk by a few frames so that the queue holds where the talk
// settled: the talker's clock and this sink's never quite agree, and a queue that drifts short
// plays a silent slot every 15-20 s (drift_trim.h). In the low-latency mode each carries one
// slot, 31.25 ms, and the jitter buffer decides per buffer whether the oldest queued block plays
// yet; the lamp chase and the playback meter still step every four buffers, so the window looks
// the same in both modes. A sink that runs dry there while a talk plays grows at once to ride out
// the wait that drained it, up to the default mode's 250 ms: on a machine that stalls the mode
// is never worse off than the default. In that mode, while nobody talks, the thread writes
// nothing: the device runs dry and neither it nor the thread wakes 32 times a second for silence.
// The first block of a talk wakes the thread, which writes one buffer of silence ahead of it so
// that the device restarts one buffer ahead, as it runs while a talk plays.
#include "audio_threads.h"

#include "drift_trim.h"
#include "input_devices.h"
#include "jitter_buffer.h"
#include "latency.h"
#include "meters.h"
#include "playout.h"
#include "volume.h"
#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "client/core/message_box.h"
#include "client/core/shared_state.h"
#include "client/platform/audio_backend.h"
#include "client/platform/audio_endpoints.h"

#include <QString>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace tamovox {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollPeriod = 10ms;
constexpr int kRetryPolls = 100;        // one second between two opens while there is no server
constexpr int kDrainPollsMax = 100;     // a stalled sink does not hold the switch for more than 1 s
constexpr int kDrainWaitMs = 50;
// The streams wake the thread when they have news; these bound each sleep. While listening, a
// buffer is played within its own length; while talking, the thread also notices a release
// within kCaptureWaitMs (a block arrives every 31.25 ms anyway).
constexpr int kCaptureWaitMs = 40;
constexpr int kCaptureBlockValues = kCaptureBlockBytes / 2;
constexpr int kPassMs = 125;  // four playout slots: the lamp chase's and the meter's step

VoiceBlockSender g_sendVoiceBlock = nullptr;  // installed before the audio thread starts
// The low-latency mode's jitter buffer, kept from one listening period to the next: the network
// and the machine stay the same. Audio thread only.
JitterBuffer g_jitter;

const char* const kCaptureDriverText =
    "Erreur d'ouverture du périphérique d'enregistrement.\nLe driver d'enregistrement est défectueux ou incompatible\n"
    "Tamo-Vox ne pourra fonctionner qu'en mode écoute.\nLe programme va s'arrêté automatiquement.";
const char* const kPlaybackDriverText =
    "Erreur d'ouverture du périphérique de lecture.\nLe driver de lecture est défectueux ou incompatible\n"
    "Tamo-Vox ne pourra pas fonctionner en mode écoute.\nLe programme va s'arrêté automatiquement.";

bool running() { return shared().audio.audioRunFlag.load() != AudioRun::Stop; }

[[noreturn]] void fatalDeviceFailure(int code, const char* driverText)
{
    char text[256];
    std::snprintf(text, sizeof text, "Windows semble avoir un problème système !\nCode d'erreur : %d", code);
    showMessageBoxFromWorker(QString::fromUtf8(text), QString::fromUtf8("Erreur Système Windows"), BoxIcon::Error);
    showMessageBoxFromWorker(QString::fromUtf8(driverText), QString::fromUtf8("Identification du problème"), BoxIcon::Error);
    setCaptureVolume(shared().audio.savedMicrophoneGain);
    std::fflush(nullptr);
    _exit(1);  // as main() leaves: past the static destructors the other threads still use
}

void noSoundServer(bool& reported)
{
    shared().lamps.transmit = kLampNoSoundServer;
    if (!reported)
        logDiagnostic("son : pas de serveur de son, nouvel essai chaque seconde");
    reported = true;
}

// Sleeps up to a second; returns early when push-to-talk leaves `pressed` or a stop is asked.
void waitBeforeRetry(bool pressed)
{
    for (int i = 0; i < kRetryPolls; ++i) {
        if (pushToTalkPressed() != pressed || !running())
            return;
        std::this_thread::sleep_for(kPollPeriod);
    }
}

void advanceActivityLamps()
{
    AudioShared& audio = shared().audio;
    int position = audio.lampPosition;
    audio.markedLamp = position;
    shared().lamps.activity[position] = Lamp::Blue;
}

void lightNextActivityLamp()
{
    AudioShared& audio = shared().audio;
    int position = (audio.lampPosition + 1) % kActivityLamps;
    audio.lampPosition = position;
    shared().lamps.activity[position] = Lamp::Red;
}

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static_assert(kLowLatency.playbackTotalBytes + kJitterMaxDeviceSteps * kLowLatency.playbackBufferBytes ==
                  kDefaultLatency.playbackTotalBytes,
              "the low-latency mode's sink grows at most to the default mode's");

// The sink's total in the low-latency mode: two blocks, and what running dry added.
int playbackTotal(const LatencyProfile& profile, const JitterBuffer& jitter)
{
    return profile.playbackTotalBytes + jitter.deviceSteps * profile.playbackBufferBytes;
}

// The low-latency mode's take: the jitter buffer says whether the oldest queued block plays yet.
// Out gets one block, or silence.
void takeThroughJitterBuffer(JitterBuffer& jitter, std::uint8_t* out)
{
    const JitterStep step = jitterTake(jitter, queuedPlayoutBlocks(), nowMs());
    std::span<std::uint8_t, kCaptureBlockBytes> block(out, kCaptureBlockBytes);
    for (int i = 0; i < step.skip; ++i)
        takePlayoutSlot(block);
    if (step.play)
        takePlayoutSlot(block);
    else
        std::memset(out, 0, kCaptureBlockBytes);
}

// What the low-latency mode knows of its sink while a stream is open.
struct SinkWatch {
    int underflowsSeen = 0;
    std::int64_t dryIgnoredUntil = 0;  // the sink runs dry on purpose while resting, and once per stall
    int totalSet = 0;                  // bytes the sink was last told to hold
    int targetLogged = -1;             // what the last diagnostic line said
    int totalLogged = -1;
    std::int64_t lastTakeMs = -1;      // -1 when a talk begins
    std::int64_t longestGapMs = 0;     // between two takes, over the last kGapMemoryMs
    std::int64_t longestGapAtMs = 0;
};

// How long a gap between two takes is remembered: the server reports a dry sink a moment after
// the stall that caused it.
constexpr std::int64_t kGapMemoryMs = 250;

// At each take in the low-latency mode: how long the thread went without taking.
void noteTakeGap(SinkWatch& watch, std::int64_t now)
{
    const std::int64_t gap = watch.lastTakeMs < 0 ? 0 : now - watch.lastTakeMs;
    watch.lastTakeMs = now;
    if (gap >= watch.longestGapMs || now - watch.longestGapAtMs > kGapMemoryMs) {
        watch.longestGapMs = gap;
        watch.longestGapAtMs = now;
    }
}

// After a take in the low-latency mode: a sink that ran dry while it was fed holds more from now
// on, enough to ride out the longest the thread just went without taking (and less after a while,
// by the jitter buffer's rules). One stall makes the server say so more than once: one step per
// stall.
void followTheSink(PlaybackStream* stream, const LatencyProfile& profile, JitterBuffer& jitter, SinkWatch& watch, int waitMs)
{
    if (const int underflows = playbackUnderflows(stream); underflows != watch.underflowsSeen) {
        watch.underflowsSeen = underflows;
        if (jitter.state == JitterState::Playing && nowMs() >= watch.dryIgnoredUntil) {
            jitterDeviceRanDry(jitter, nowMs(), static_cast<double>(watch.longestGapMs));
            watch.dryIgnoredUntil = nowMs() + 2 * waitMs;
        }
    }
    if (const int total = playbackTotal(profile, jitter); total != watch.totalSet) {
        setPlaybackTotal(stream, total);
        watch.totalSet = total;
    }
    if (jitter.target != watch.targetLogged || watch.totalSet != watch.totalLogged) {
        char line[96];
        std::snprintf(line, sizeof line, "latence basse : %d bloc(s) d'avance, sortie %.1f ms", jitter.target,
                      1000.0 * watch.totalSet / kVoiceBytesPerSecond);
        logDiagnostic(line);
        watch.targetLogged = jitter.target;
        watch.totalLogged = watch.totalSet;
    }
}

// The lamps and the meter's steps while the low-latency mode rests.
void restStep()
{
    static const std::int16_t silence[kPlaybackBufferBytes / 2] = {};
    advanceActivityLamps();
    lightNextActivityLamp();
    playbackMeterUpdate(silence);
}

// How a wait for room in the sink ended.
enum class Room { Fits, Lost, Interrupted, Stuck };

// A sink that asks for nothing this long while it plays is stuck: under PipeWire a stream can stop
// asking after underruns on a loaded machine and never ask again. It is opened afresh.
constexpr auto kStuckStreamTime = 2s;

// Sleeps until one more buffer fits. A press or a stop interrupts it: a stream that has stopped
// asking must not keep the user from talking.
Room waitForRoom(PlaybackStream* stream, int waitMs)
{
    const auto stuckAt = std::chrono::steady_clock::now() + kStuckStreamTime;
    while (!playbackHasRoom(stream)) {
        if (playbackStreamLost(stream))
            return Room::Lost;
        if (pushToTalkPressed() || !running())
            return Room::Interrupted;
        if (std::chrono::steady_clock::now() >= stuckAt)
            return Room::Stuck;
        waitPlaybackProgress(stream, waitMs);
    }
    return Room::Fits;
}

// Writes bytes in `pieces` buffers of whole frames, each once it fits; the first fits already.
Room writeWhenRoom(PlaybackStream* stream, const std::uint8_t* data, int bytes, int pieces, int waitMs, std::uint64_t& written)
{
    const int frames = bytes / 4;
    for (int piece = 0, at = 0; piece < pieces; ++piece) {
        const int end = frames * (piece + 1) / pieces * 4;
        if (piece > 0)
            if (const Room room = waitForRoom(stream, waitMs); room != Room::Fits)
                return room;
        writePlayback(stream, data + at, end - at);
        written += static_cast<std::uint64_t>(end - at);
        at = end;
    }
    return Room::Fits;
}

// The default mode's take of four slots, in a buffer that follows the talker's clock.
int takeFollowingTheTalker(DriftTrim& trim, std::int16_t (&previous)[2], std::uint8_t* taken, std::int16_t* out)
{
    const PlayoutFound found = takePlayoutBlock(std::span<std::uint8_t, kPlaybackBufferBytes>(taken, kPlaybackBufferBytes));
    constexpr int kFrames = kPlaybackBufferBytes / 4;
    const int frames = driftTrimTake(trim, found.queued, found.sinceNewestMs, kPlayoutTakeSlots, kFrames, nowMs());
    stretchFrames(std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(taken), kFrames * 2),
                  std::span<std::int16_t>(out, static_cast<std::size_t>(frames) * 2), previous);
    return frames * 4;
}

// How listening on one stream ended: push-to-talk or a stop (what was written played out), the
// server lost, or the stream stuck.
enum class ListenEnd { Released, Lost, Stuck };

// Listening ends at a wait that found no room, or at a press or a stop (Interrupted). After those
// two, what was written plays out before the device closes. The last buffer may bring no news (the
// server asks for nothing more once the stream has run out): look every 50 ms, as the microphone
// waits for this.
ListenEnd endListening(Room room, PlaybackStream* stream, std::uint64_t written)
{
    if (room == Room::Stuck)
        return ListenEnd::Stuck;
    if (room == Room::Interrupted) {
        const auto drainEnd = std::chrono::steady_clock::now() + kDrainPollsMax * kPollPeriod;
        finishPlayback(stream);
        while (playbackBytesPlayed(stream) < written && !playbackStreamLost(stream) && std::chrono::steady_clock::now() < drainEnd)
            waitPlaybackProgress(stream, kDrainWaitMs);
    }
    return playbackStreamLost(stream) ? ListenEnd::Lost : ListenEnd::Released;
}

// Playback paced by the device: four slots every 125 ms, or one slot every 31.25 ms in the
// low-latency mode.
ListenEnd playbackPasses(PlaybackStream* stream, const LatencyProfile& profile)
{
    alignas(4) static std::uint8_t taken[kPlaybackBufferBytes];
    alignas(4) static std::uint8_t lastPass[kPlaybackBufferBytes];  // the last four slots played, oldest first
    // The default mode's buffer as written: its four slots, a few frames longer or shorter.
    static std::int16_t followed[static_cast<int>(kPlaybackBufferBytes / 2 * (1 + kDriftMaxCorrection)) + 4];
    JitterBuffer& jitter = g_jitter;
    SinkWatch watch;
    watch.totalSet = playbackTotal(profile, jitter);
    DriftTrim trim;
    std::int16_t lastFrame[2] = {};
    const int takeBytes = profile.takeSlots * kCaptureBlockBytes;
    const int takesPerPass = kPlayoutTakeSlots / profile.takeSlots;
    const int piecesPerTake = takeBytes / profile.playbackBufferBytes;
    const int waitMs = 2 * profile.playbackTotalBytes * 1000 / kVoiceBytesPerSecond;  // twice the sink's length
    std::uint64_t written = 0;  // bytes written since the open
    int takes = 0;              // takes since the pass began
    while (!pushToTalkPressed() && running()) {
        if (profile.adaptive && jitter.state == JitterState::Idle && queuedPlayoutBlocks() == 0) {
            // Nobody talks: rest until a block comes, stepping the lamps every 125 ms meanwhile.
            if (!waitForPlayoutBlock(kPassMs)) {
                if (playbackStreamLost(stream))
                    return ListenEnd::Lost;
                restStep();
                continue;
            }
            watch.dryIgnoredUntil = nowMs() + 2 * waitMs;
            watch.lastTakeMs = -1;
            std::memset(taken, 0, static_cast<std::size_t>(takeBytes));
            Room room = waitForRoom(stream, waitMs);
            if (room == Room::Fits)
                room = writeWhenRoom(stream, taken, takeBytes, piecesPerTake, waitMs, written);
            if (room != Room::Fits)
                return endListening(room, stream, written);
            takes = 0;  // a pass starts with the talk
        }
        // The take waits for room, so that it finds the blocks that came in meanwhile; a press
        // that came meanwhile ends listening before one more buffer is written.
        if (const Room room = waitForRoom(stream, waitMs); room != Room::Fits)
            return endListening(room, stream, written);
        if (pushToTalkPressed() || !running())
            break;
        // The lamps and the meter step once per four slots, every 125 ms, in either mode.
        const bool passStep = takes % takesPerPass == 0;
        if (passStep)
            advanceActivityLamps();
        const std::uint8_t* out = taken;
        int outBytes = takeBytes;
        if (profile.adaptive) {
            noteTakeGap(watch, nowMs());
            takeThroughJitterBuffer(jitter, taken);
        } else {
            outBytes = takeFollowingTheTalker(trim, lastFrame, taken, followed);
            out = reinterpret_cast<const std::uint8_t*>(followed);
        }
        if (passStep)
            lightNextActivityLamp();
        ++takes;
        if (const Room room = writeWhenRoom(stream, out, outBytes, piecesPerTake, waitMs, written); room != Room::Fits)
            return endListening(room, stream, written);
        if (profile.adaptive)
            followTheSink(stream, profile, jitter, watch, waitMs);
        if (takesPerPass == 1) {
            playbackMeterUpdate(reinterpret_cast<const std::int16_t*>(taken));
        } else {
            std::memmove(lastPass, lastPass + takeBytes, static_cast<std::size_t>(kPlaybackBufferBytes - takeBytes));
            std::memcpy(lastPass + kPlaybackBufferBytes - takeBytes, taken, static_cast<std::size_t>(takeBytes));
            if (takes % takesPerPass == 0)
                playbackMeterUpdate(reinterpret_cast<const std::int16_t*>(lastPass));
        }
    }
    return endListening(Room::Interrupted, stream, written);
}

// Returns when push-to-talk is pressed or a stop is asked.
void runPlaybackStream(const LatencyProfile& profile)
{
    bool reported = false;
    bool stuckReported = false;  // one line for a sink that stays stuck through the reopens
    while (!pushToTalkPressed() && running()) {
        PlaybackStream* stream = nullptr;
        int status = openPlaybackStream(stream, profile.playbackBufferBytes, playbackTotal(profile, g_jitter));
        if (status > 0)
            fatalDeviceFailure(status, kPlaybackDriverText);
        if (status == kAudioNoServer) {
            noSoundServer(reported);
            waitBeforeRetry(/*pressed=*/false);
            continue;
        }
        if (shared().lamps.transmit == kLampNoSoundServer)
            shared().lamps.transmit = kLampMicrophoneClosed;
        reported = false;
        const ListenEnd end = playbackPasses(stream, profile);
        if (end == ListenEnd::Stuck && !stuckReported)
            logDiagnostic("son : la sortie ne demande plus rien depuis " + std::to_string(kStuckStreamTime.count()) +
                          " s (" + playbackStateText(stream) + ") ; elle est rouverte");
        stuckReported = end == ListenEnd::Stuck;
        closePlaybackStream(stream);
        if (end == ListenEnd::Lost)
            noSoundServer(reported);
    }
}

// True when the chosen source is known to be gone; the selection then falls back to the default.
bool chosenSourceVanished(const char* name)
{
    AudioEndpoint endpoint;
    if (describeCaptureEndpoint(name, endpoint) != EndpointLookup::Missing)
        return false;
    forgetVanishedInputSource(name);
    return true;
}

// The chosen microphone, or the default one. A chosen source that has gone (an unplugged
// headset) is no reason to stop: the default takes its place, before the open or after a refusal.
CaptureStream* openCapture(int& status)
{
    char chosen[kInputDeviceNameBytes];
    bool useChosen = chosenInputSource(chosen, sizeof chosen) && !chosenSourceVanished(chosen);
    CaptureStream* stream = nullptr;
    status = openCaptureStream(useChosen ? chosen : nullptr, stream);
    if (status > 0 && useChosen && chosenSourceVanished(chosen))
        status = openCaptureStream(nullptr, stream);
    return status == kAudioOk ? stream : nullptr;
}

// One capture stream: open, the 10 ms loop, close. Retries while the server is away and the user
// still holds push-to-talk. Entered once even when push-to-talk is released (the stop path).
void runCaptureStream()
{
    bool reported = false;
    for (bool first = true;; first = false) {
        if (!first && (!pushToTalkPressed() || !running()))
            return;
        int status = kAudioOk;
        CaptureStream* stream = openCapture(status);
        if (status > 0)
            fatalDeviceFailure(status, kCaptureDriverText);
        if (!stream) {
            noSoundServer(reported);
            waitBeforeRetry(/*pressed=*/true);
            continue;
        }
        reported = false;
        shared().lamps.transmit = kLampMicrophoneOpen;
        int current = 0;
        bool lost = false;
        std::int16_t block[kCaptureBlockValues];
        while (pushToTalkPressed() && running()) {
            int recorded = captureBlockDone(stream, current);
            if (recorded >= 0) {
                completeCaptureBlock(captureBlockData(stream, current), recorded, block);
                if (g_sendVoiceBlock)
                    g_sendVoiceBlock(block);
                requeueCaptureBlock(stream, current);
                current = (current + 1) % kCaptureQueueBlocks;
                continue;  // the next block may be finished already
            }
            if ((lost = captureStreamLost(stream)))
                break;
            waitCaptureProgress(stream, kCaptureWaitMs);
        }
        closeCaptureStream(stream);
        shared().lamps.transmit = kLampMicrophoneClosed;
        if (!lost)
            return;
        noSoundServer(reported);
    }
}

}  // namespace

void installVoiceBlockSender(VoiceBlockSender send) { g_sendVoiceBlock = send; }

void completeCaptureBlock(const std::uint8_t* block, int recorded, std::span<std::int16_t, kVoiceBlockValues> out)
{
    const auto filled = static_cast<std::size_t>(std::clamp(recorded, 0, kCaptureBlockBytes));
    std::memcpy(out.data(), block, filled);
    std::memset(reinterpret_cast<std::uint8_t*>(out.data()) + filled, 0, kCaptureBlockBytes - filled);
}

int audioThread()
{
    pthread_setname_np(pthread_self(), "tv-audio");  // for top -H and debuggers
    AudioShared& audio = shared().audio;
    audio.audioRunFlag = AudioRun::Running;
    if (config().latencyRejected)
        logDiagnostic("TAMOVOX_LATENCY n'accepte que \"low\" ou \"default\" ; latence par défaut");
    const LatencyProfile& profile = latencyProfile(config().latency);
    for (;;) {
        runPlaybackStream(profile);
        runCaptureStream();
        if (shared().lamps.transmit != kLampNoSoundServer)
            shared().lamps.transmit = kLampMicrophoneClosed;
        if (audio.audioRunFlag != AudioRun::Running)
            break;
    }
    audio.audioRunFlag = AudioRun::Ended;
    return 0;
}

}  // namespace tamovox
