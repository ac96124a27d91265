/*
 * Records a PulseAudio source through the simple API on a thread of its own. Each blocking read of
 * 10 ms of s16 mono is appended to `samples`, and the steady-clock time of sample 0 is estimated
 * from it. `start` launches the thread; `stop` clears `run` and joins, after which the fields may
 * be read.
 */
#include "recorder.h"

#include <pulse/simple.h>

#include <algorithm>

namespace tamovox::bench {

// An empty server is the default one (PULSE_SERVER or the session's).
void Recorder::start(const std::string& server, std::chrono::steady_clock::time_point epoch)
{
    thread = std::thread([this, server, epoch] {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRecordRate, 1};
        pa_buffer_attr attr{};
        // A maxlength of -1 leaves the server to choose. fragsize is in bytes: 80 frames × 2 =
        // 160, one read.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = kRecordFragment * 2;
        int error = 0;
        pa_simple* s = pa_simple_new(server.empty() ? nullptr : server.c_str(), "bench", PA_STREAM_RECORD, source.c_str(), "ear", &spec, nullptr, &attr, &error);
        // If the connection fails, the thread ends with `samples` empty and `startSeconds` still
        // 1e300.
        if (!s)
            return;
        std::int16_t chunk[kRecordFragment];
        while (run) {
            if (pa_simple_read(s, chunk, sizeof chunk, &error) < 0)
                break;
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch).count();
            samples.insert(samples.end(), chunk, chunk + kRecordFragment);
            // For example, 8000 samples held at now = 2.0 s give a start of 1.0 s. Later reads can
            // only lower that estimate.
            lastSeconds = now;
            // The earliest estimate is the one least delayed by scheduling.
            startSeconds = std::min(startSeconds, now - static_cast<double>(samples.size()) / kRecordRate);
        }
        pa_simple_free(s);
    });
}

void Recorder::stop()
{
    run = false;
    // `run` is checked once per read, so the join waits for the read in progress, about one
    // fragment.
    thread.join();
}

}  // namespace tamovox::bench
