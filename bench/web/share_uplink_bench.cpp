// Sharing a picture over a home uplink: the client's upload of the 10,000,268-byte record to a
// stand-in web server that takes it at a fixed rate, as the web worker runs it. For each rate: the
// time to "Image envoyée", the progress reports, and how long a cancel at 30 % takes to end the
// exchange (the web worker is free from then on).
//   share_uplink_bench [RATE_KB_PER_S ...]     default: 1000 250
#include "tests/web/slow_uplink_standin.h"

#include "client/core/config.h"
#include "client/web/image_exchange.h"
#include "client/web/upload_record.h"

#include <QBuffer>
#include <QImage>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tamovox::testing::SlowUplinkStandIn;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// One share at bytesPerSecond; cancelAt (0 to 1) stops it once the progress passes that share.
void share(std::uint64_t bytesPerSecond, const std::string& file, double cancelAt)
{
    SlowUplinkStandIn server(bytesPerSecond, {});
    if (!server.started()) {
        std::printf("  the stand-in server did not start\n");
        return;
    }
    setenv("TAMOVOX_WEB_URL", server.url().c_str(), 1);
    tamovox::reloadConfig();
    tamovox::TransferControl control;
    int reports = 0;
    std::atomic<bool> reached{false}, done{false};
    control.progress = [&](std::uint64_t sent, std::uint64_t total) {
        ++reports;
        if (cancelAt > 0 && total > 0 && sent >= static_cast<std::uint64_t>(cancelAt * static_cast<double>(total)))
            reached = true;
    };
    // The cancel comes from another thread, as the window's does.
    Clock::time_point cancelled{};
    std::thread canceller([&] {
        while (!done && !reached)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (reached) {
            cancelled = Clock::now();
            control.stop = true;
        }
    });
    const auto start = Clock::now();
    const tamovox::UploadOutcome outcome = tamovox::uploadImageFile(file, 3, &control);
    const double seconds = secondsSince(start);
    done = true;
    canceller.join();
    if (cancelAt > 0)
        std::printf("  cancel at %.0f %%: the exchange ended %.0f ms after the cancel (%s); the server had %.1f %%\n",
                    cancelAt * 100, std::chrono::duration<double, std::milli>(Clock::now() - cancelled).count(),
                    tamovox::shareOutcomeText(outcome).c_str(), 100.0 * static_cast<double>(server.bodyBytes()) / tamovox::kUploadRecordBytes);
    else
        std::printf("  whole share: %.1f s (%s), %d progress reports, %.0f kB/s through the exchange\n", seconds,
                    tamovox::shareOutcomeText(outcome).c_str(), reports, tamovox::kUploadRecordBytes / seconds / 1000.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    std::vector<std::uint64_t> rates;
    for (int i = 1; i < argc; ++i)
        rates.push_back(std::strtoull(argv[i], nullptr, 10) * 1000);
    if (rates.empty())
        rates = {1'000'000, 250'000};
    char folder[] = "/tmp/tamovox-share-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    const std::string file = std::string(folder) + "/photo.png";
    QImage photo(800, 600, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    if (!photo.save(QString::fromStdString(file)))
        return 2;
    std::printf("a %zu-byte record through a stand-in web server that takes it at a fixed rate (load %s)\n",
                tamovox::kUploadRecordBytes, loadAverage().c_str());
    for (std::uint64_t rate : rates) {
        std::printf("%.0f kB/s (an uplink of %.1f Mbit/s):\n", rate / 1000.0, rate * 8 / 1e6);
        share(rate, file, 0);
        share(rate, file, 0.3);
    }
    std::printf("load at the end: %s\n", loadAverage().c_str());
    unlink(file.c_str());
    rmdir(folder);
    return 0;
}
