/*
 * Loads WAV files for the channels' streams off the event loop. openStreamFile runs on the loop:
 * it opens the file, checks its header and fills a StreamJob that holds the descriptor. submit
 * queues the job and marks its generation as current for its channel. The worker in run takes jobs
 * one at a time, reads them in load and converts them with toStreamPcm. It posts the results to
 * done_ and signals the eventfd that start returned, and the loop then collects them with take. A
 * result whose generation is no longer current for its channel, after a newer submit or a cancel,
 * is dropped.
 */
#include "stream_loader.h"

#include "opus_stream.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamovox::voice {

// On success the job owns the descriptor. On any failure the descriptor is closed here, and
// job.layout may already have been filled in.
bool openStreamFile(const std::string& path, StreamJob& job, double& seconds, std::string& error)
{
    // Opened once, and everything checked on this descriptor: a file swapped after the checks is
    // not the one read. Non-blocking, so a FIFO cannot hold the loop in open().
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + (errno == ELOOP ? ": a symbolic link is not followed" : std::string(": ") + std::strerror(errno));
        return false;
    }
    struct stat st{};
    std::vector<std::uint8_t> head(kStreamHeadBytes);
    ssize_t n = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxStreamFileBytes) {
        error = path + " is not a regular file of at most 200 MB";
    } else if ((n = pread(fd, head.data(), head.size(), 0)) < 0) {
        error = path + ": " + std::strerror(errno);
    } else if (!parseWavLayout(std::span<const std::uint8_t>(head.data(), static_cast<std::size_t>(n)),
                               static_cast<std::uint64_t>(st.st_size), job.layout)) {
        error = path + " is not a readable 16-bit PCM WAV file";
    } else {
        const std::uint64_t frames = job.layout.dataBytes / (2u * static_cast<unsigned>(job.layout.channels));
        // Frames are rescaled to the stream rate. For example, 1,764,000 data bytes of 44,100 Hz
        // stereo give 441,000 frames, which is exactly 10 s at any stream rate.
        const std::uint64_t streamFrames = frames * kStreamRate / static_cast<unsigned>(job.layout.sampleRate);
        // Zero also comes from a sound too short to make a single frame at the stream rate once
        // rounded down.
        if (streamFrames == 0 || streamFrames > kMaxStreamFrames) {
            error = "the sound is too short or longer than half an hour";
        } else {
            job.fd = fd;
            job.path = path;
            seconds = static_cast<double>(streamFrames) / kStreamRate;
            return true;
        }
    }
    close(fd);
    return false;
}

StreamLoader::~StreamLoader() { stop(); }

int StreamLoader::start()
{
    // A non-blocking eventfd, so take's read returns at once when nothing was signalled. If
    // eventfd fails, no thread starts and the negative value goes back to the caller.
    event_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_ >= 0)
        thread_ = std::thread([this] { run(); });
    return event_;
}

void StreamLoader::submit(StreamJob job)
{
    {
        std::lock_guard guard(lock_);
        // Recorded before the job is queued, so any older job for the same channel, whether queued
        // or being read, becomes moot.
        current_[job.channel] = job.generation;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void StreamLoader::cancel(int channel, std::uint64_t generation)
{
    std::lock_guard guard(lock_);
    // Any value other than a queued job's generation drops it. A fresh number drops every job of
    // the channel.
    current_[channel] = generation;
}

std::vector<StreamLoad> StreamLoader::take()
{
    std::uint64_t count = 0;
    (void)!read(event_, &count, sizeof count);
    std::lock_guard guard(lock_);
    std::vector<StreamLoad> loads;
    loads.swap(done_);
    return loads;
}

void StreamLoader::stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // This runs after the join, so the worker no longer touches jobs_; the jobs it never took have
    // their descriptors closed here. A second stop finds nothing left to close.
    for (const StreamJob& job : jobs_)
        close(job.fd);
    jobs_.clear();
    if (event_ >= 0)
        close(event_);
    event_ = -1;
}

bool StreamLoader::moot(const StreamJob& job)
{
    std::lock_guard guard(lock_);
    return stopping_ || current_[job.channel] != job.generation;
}

StreamLoad StreamLoader::load(const StreamJob& job)
{
    StreamLoad result{job.channel, job.generation, job.path, {}, {}};
    WavSound sound{job.layout.sampleRate, job.layout.channels, {}};
    sound.samples.reserve(job.layout.dataBytes / 2);
    std::vector<std::uint8_t> piece(kStreamReadPiece);
    std::uint64_t done = 0;
    while (done < job.layout.dataBytes) {
        // Checked before each piece, so a cancel or stop cuts a long read short and returns no
        // pcm.
        if (moot(job))
            return result;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), job.layout.dataBytes - done));
        // pread at an absolute offset, so no file position is shared and no seek is needed.
        const ssize_t n = pread(job.fd, piece.data(), want, static_cast<off_t>(job.layout.dataOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.error = n == 0 ? "the file is shorter than its header says" : std::strerror(errno);
            return result;
        }
        // An odd piece leaves a byte for the next read: samples never straddle two pieces.
        const std::size_t whole = static_cast<std::size_t>(n) & ~std::size_t{1};
        // An n of 1 is either the data's odd last byte or a one-byte short read in the middle; the
        // second case reads the same offset again.
        if (whole == 0) {
            if (done + 1 == job.layout.dataBytes)
                break;  // the data's odd last byte, half a sample
            continue;
        }
        appendWavSamples(std::span<const std::uint8_t>(piece.data(), whole), sound.samples);
        done += whole;
    }
    // On failure toStreamPcm has left its reason in result.error, and any partial pcm is
    // discarded.
    if (!toStreamPcm(sound, result.pcm, result.error))
        result.pcm.clear();
    return result;
}

void StreamLoader::run()
{
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
        // Checked before the queue, so jobs still queued at stop are never loaded; stop closes
        // their descriptors.
        if (stopping_)
            return;
        StreamJob job = std::move(jobs_.front());
        jobs_.pop_front();
        guard.unlock();
        StreamLoad result = load(job);
        // The worker closes the descriptor of every job it took, whether it was loaded or cut
        // short.
        close(job.fd);
        guard.lock();
        // Checked again after the read, because a submit or cancel may have arrived while the lock
        // was released.
        if (current_[job.channel] != job.generation)
            continue;  // a newer request or a stop came meanwhile
        done_.push_back(std::move(result));
        // Adds one to the eventfd counter, which makes the descriptor readable for the loop.
        const std::uint64_t one = 1;
        (void)!write(event_, &one, sizeof one);
    }
}

}  // namespace tamovox::voice
