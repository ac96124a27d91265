// The sound system as the audio logic needs it: a capture stream of 1000-byte blocks in a queue
// of three, a PCM playback stream of two buffers (4000 bytes, or 1000 in the low-latency mode)
// with a completion count, the 48 kHz float render stream, and the default source and sink volumes. Two implementations, chosen at
// link time: audio_backend_pulse.cpp (the program) and audio_backend_memory.cpp (unit tests).
// A stream belongs to the thread that opened it; the volume calls may come from any thread.
#pragma once

#include "protocol/datagrams.h"

#include <cstdint>
#include <string>

namespace tamovox {

// Result of an open: 0 opened; kAudioNoServer when no sound server answers (absent, stopped,
// connection lost), which the caller treats as passing; a positive code (the sound server's
// error number) when the running server refuses the device, which is the caller's fatal case.
inline constexpr int kAudioOk = 0;
inline constexpr int kAudioNoServer = -1;

inline constexpr int kCaptureQueueBlocks = 3;
inline constexpr int kPlaybackBufferBytes = 4000;     // four playout slots, 125 ms (at most)
inline constexpr int kPlaybackBuffers = 2;
inline constexpr int kVoiceRate = 8000;               // voice PCM: s16le stereo, frames/s
inline constexpr int kVoiceBytesPerSecond = kVoiceRate * 4;  // two 16-bit channels a frame
inline constexpr int kRenderRate = 48000;             // render stream: float32 stereo, frames/s
inline constexpr int kRenderChannels = 2;

// ---- Capture (the audio thread) --------------------------------------------------------------
struct CaptureStream;
// source: a source name (audio_endpoints.h lists them), or nullptr for the default (PULSE_SOURCE,
// else the server's default).
[[nodiscard]] int openCaptureStream(const char* source, CaptureStream*& out);
// Without blocking: the bytes recorded into block index (0..2) once the device has finished it, else -1.
int captureBlockDone(CaptureStream* stream, int index);
std::uint8_t* captureBlockData(CaptureStream* stream, int index);  // kCaptureBlockBytes bytes
// Gives a finished block back to the device, behind the others.
void requeueCaptureBlock(CaptureStream* stream, int index);
bool captureStreamLost(CaptureStream* stream);  // the sound server went away
// Sleeps until the stream has news (sound recorded, the stream lost) or timeoutMs have passed;
// returns at once when there was news since the previous wait.
void waitCaptureProgress(CaptureStream* stream, int timeoutMs);
void closeCaptureStream(CaptureStream* stream);

// ---- PCM playback (the audio thread) ---------------------------------------------------------
struct PlaybackStream;
// Default sink (PULSE_SINK, else the server's), voice PCM format, written in buffers of
// bufferBytes (at most kPlaybackBufferBytes); the sink and the stream together hold at most
// totalBytes (two buffers or more), which is the playback's latency.
[[nodiscard]] int openPlaybackStream(PlaybackStream*& out, int bufferBytes, int totalBytes);
// Queues one buffer, once playbackHasRoom says it fits: the stream's size, give or take the few
// frames by which the audio thread follows the talker's clock (drift_trim.h). Whole frames.
void writePlayback(PlaybackStream* stream, const std::uint8_t* data, int bytes);
// Whether one more buffer fits in the total.
bool playbackHasRoom(PlaybackStream* stream);
// A new total for the stream (two buffers or more); the server takes it a moment later.
void setPlaybackTotal(PlaybackStream* stream, int totalBytes);
// Times the sink found the stream empty since the open.
int playbackUnderflows(PlaybackStream* stream);
std::uint64_t playbackBytesPlayed(PlaybackStream* stream);  // since the open
// Nothing more will be written: the sink plays out all it holds, a last part shorter than its own
// period included (PipeWire keeps such a tail until more comes), and then all is played.
void finishPlayback(PlaybackStream* stream);
bool playbackStreamLost(PlaybackStream* stream);
// What the server last told of the stream, for a diagnostic line.
std::string playbackStateText(PlaybackStream* stream);
// As waitCaptureProgress: news is a buffer played or the stream lost.
void waitPlaybackProgress(PlaybackStream* stream, int timeoutMs);
void closePlaybackStream(PlaybackStream* stream);

// ---- Render (the render thread) --------------------------------------------------------------
struct RenderStream;
// Always 48000 Hz float32 stereo whatever the sink's own format (the server converts); about
// bufferMs of buffer, whose size in frames is returned in bufferFrames.
[[nodiscard]] int openRenderStream(RenderStream*& out, int bufferMs, int& bufferFrames);
int renderPaddingFrames(RenderStream* stream);  // frames queued and not yet played; -1 when lost
int writeRenderFrames(RenderStream* stream, const float* values, int frames);  // 0, or -1 when lost
void closeRenderStream(RenderStream* stream);

// ---- Volumes (any thread) --------------------------------------------------------------------
enum class VolumeTarget { Source, Sink };
// The source the client records from and the sink it plays to (PULSE_SOURCE / PULSE_SINK, else the
// server's defaults); 0.0 silent, 1.0 full. False when the server or the device cannot be reached.
bool getDeviceVolume(VolumeTarget target, float& volume);
bool setDeviceVolume(VolumeTarget target, float volume);
// Asks the server to tell of volume changes: changed(true) runs (on the sound library's thread)
// whenever a source's or sink's volume may have changed, changed(false) once when the watch is
// lost with the server. False when there is no server to watch. One watcher; call again after a loss.
using VolumeWatcher = void (*)(bool watching);
bool watchDeviceVolumes(VolumeWatcher changed);

}  // namespace tamovox
