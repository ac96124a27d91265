// Loads the sound files the operator streams, away from the relay loop. The loop opens the file
// once (openStreamFile: no symbolic link, a regular file by fstat on that very descriptor, at
// most 200 MB, a 16-bit PCM WAV header) and answers at once; the loader's thread reads the
// samples from that descriptor in pieces of 1 MB and turns them into the stream's 8000 Hz stereo,
// then hands the result back through an eventfd the loop watches. A newer request for the same
// channel, or a stop, makes an unfinished load moot.
// openStreamFile/start/submit/cancel/take/stop: event loop thread only; the worker: its own thread.
#pragma once

#include "protocol/wav_file.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamovox::voice {

inline constexpr std::size_t kStreamReadPiece = 1 << 20;
inline constexpr std::uint64_t kMaxStreamFileBytes = 200ULL << 20;
inline constexpr std::size_t kStreamHeadBytes = 64 << 10;  // where the data chunk must start

struct StreamJob {
    int channel = 0;
    std::uint64_t generation = 0;  // the channel's request this load answers
    int fd = -1;                   // the open file, closed by the loader
    std::string path;              // for the log
    WavLayout layout;
};

struct StreamLoad {
    int channel = 0;
    std::uint64_t generation = 0;
    std::string path;
    std::vector<std::int16_t> pcm;  // 8000 Hz stereo; empty on failure
    std::string error;
};

// Opens path for channel and checks it; false with the reason (the job then holds nothing).
// On success the job holds the descriptor and seconds what the stream will last.
bool openStreamFile(const std::string& path, StreamJob& job, double& seconds, std::string& error);

class StreamLoader {
public:
    StreamLoader() = default;
    ~StreamLoader();
    StreamLoader(const StreamLoader&) = delete;
    StreamLoader& operator=(const StreamLoader&) = delete;

    // Starts the worker; the descriptor to watch for finished loads, or -1.
    int start();
    // Queues a load; the job's descriptor now belongs to the loader.
    void submit(StreamJob job);
    // Marks every earlier request of the channel as moot (a new stream or a stop).
    void cancel(int channel, std::uint64_t generation);
    // The loads finished since the last call (clears the eventfd).
    std::vector<StreamLoad> take();
    void stop();

private:
    void run();
    StreamLoad load(const StreamJob& job);
    bool moot(const StreamJob& job);

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<StreamJob> jobs_;
    std::vector<StreamLoad> done_;
    std::uint64_t current_[16] = {};  // latest generation per channel
    bool stopping_ = false;
    int event_ = -1;
    std::thread thread_;
};

}  // namespace tamovox::voice
