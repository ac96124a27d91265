// The real web server when the machine fails under it: killed and started again, its disk full,
// its database copied while clients write. Every fault is made as it happens: SIGKILL, a tmpfs
// of a few hundred kilobytes filled to its last byte, twenty clients posting all along.
#include "https_request.h"
#include "web_server_process.h"

#include "server/web/records.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace tamovox::testing;
using Clock = std::chrono::steady_clock;

std::string colourRecord(std::uint32_t colour, int account)
{
    const std::int32_t values[5] = {1, static_cast<std::int32_t>(colour & 0xFF), static_cast<std::int32_t>((colour >> 8) & 0xFF),
                                    static_cast<std::int32_t>(colour >> 16), account};
    return std::string(reinterpret_cast<const char*>(values), sizeof values);
}

// A PNG of noise, which does not compress: about 3 bytes a pixel.
std::string noisePng(int side, quint32 seed)
{
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string uploadRecord(const std::string& file, int channel)
{
    using namespace tamovox::web;
    std::string record(kUploadRecordBytes, '\0');
    std::memcpy(record.data(), file.data(), file.size());
    std::memcpy(record.data() + kUploadDataBytes, "noise.png", 9);
    const std::int32_t fields[3] = {static_cast<std::int32_t>(file.size()), 9, channel};
    std::memcpy(record.data() + kUploadDataBytes + kUploadNameBytes, fields, sizeof fields);
    return record;
}

// The BACKGROUND of a params.xml reply; -1 without one.
long background(const std::string& xml)
{
    const std::size_t at = xml.find("<BACKGROUND>");
    return at == std::string::npos ? -1 : std::strtol(xml.c_str() + at + 12, nullptr, 16);
}

HttpsReply call(const WebServerProcess& server, const std::string& path, const std::string* body = nullptr,
                const std::string& source = {})
{
    HttpsCall c{server.url().toStdString() + path, server.caFile().toStdString()};
    c.body = body;
    c.sourceAddress = source;
    return httpsRequest(c);
}

// Mounts that this test process alone sees, gone with it: a mount namespace of its own. Empty
// when it has one, else why not. Before any thread: a process that shares its filesystem context
// cannot leave it.
std::string ownMountNamespace()
{
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace of our own: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no private mounts: ") + std::strerror(errno);
    return {};
}

// A mount over a folder, undone on the way out.
class Mount {
public:
    // A tmpfs of that size (a few hundred kilobytes: "512k").
    static Mount tmpfs(const std::string& folder, const std::string& size)
    {
        Mount m(folder);
        if (mount("tamovox-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size + ",mode=0700").c_str()) != 0)
            m.why_ = std::string("no tmpfs of our own: ") + std::strerror(errno);
        return m;
    }
    // The folder from, read-only, at folder.
    static Mount readOnlyView(const std::string& from, const std::string& folder)
    {
        Mount m(folder);
        if (mount(from.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            m.why_ = std::string("no read-only view: ") + std::strerror(errno);
        return m;
    }
    Mount(Mount&& other) noexcept : folder_(std::move(other.folder_)), why_(std::move(other.why_)) { other.folder_.clear(); }
    ~Mount()
    {
        if (!folder_.empty() && why_.empty())
            umount2(folder_.c_str(), MNT_DETACH);
    }
    const std::string& why() const { return why_; }
    // Writes a file until the filesystem has no byte left; true when it is full.
    bool fill()
    {
        const int fd = ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        char block[4096] = {};
        ssize_t n = 1;
        while (fd >= 0 && n > 0)
            n = ::write(fd, block, sizeof block);
        const bool full = n < 0 && errno == ENOSPC;
        for (std::size_t size = sizeof block / 2; full && size > 0; size /= 2)
            while (::write(fd, block, size) > 0) {
            }
        if (fd >= 0)
            ::close(fd);
        return full;
    }
    void free() { ::unlink((folder_ + "/filler").c_str()); }

private:
    explicit Mount(std::string folder) : folder_(std::move(folder)) {}
    std::string folder_;
    std::string why_;
};

TEST(WebRestart, ALoginAndTheAcknowledgedWritesOutliveAKill)
{
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY);
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    ASSERT_EQ(server.enrol("0000000305441741", "René"), 20001);
    const std::string client = "127.0.22.1";
    ASSERT_EQ(call(server, lookupPath("0000000305441741"), nullptr, client).status, 200);
    const std::string first = colourRecord(0x112233, 20001);
    ASSERT_EQ(call(server, "/users/params.php", &first, client).status, 200);

    EXPECT_EQ(server.kill(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(server.restart()) << server.log().toStdString();
    EXPECT_NE(server.log().indexOf("1 logins of the last 24 h kept"), -1) << server.log().toStdString();
    EXPECT_EQ(background(call(server, "/users/20001/params.xml").body), 0x112233);
    // The client goes on without looking up again; its address is still its own alone.
    const std::string second = colourRecord(0x445566, 20001);
    EXPECT_EQ(call(server, "/users/params.php", &second, "127.0.22.2").status, 403);
    EXPECT_EQ(call(server, "/users/params.php", &second, client).status, 200);
    EXPECT_EQ(background(call(server, "/users/20001/params.xml").body), 0x445566);
}

TEST(FullDisk, AWriteGetsA503InFrenchReadsGoOnAndTheDatabaseStaysWhole)
{
    if (const std::string why = ownMountNamespace(); !why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir tiny;
    Mount filesystem = Mount::tmpfs(tiny.path().toStdString(), "512k");
    ASSERT_EQ(filesystem.why(), "");
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY, {}, "127.0.0.1", tiny.path());
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    ASSERT_EQ(server.enrol("0000000305441741", "René"), 20001);
    const std::string client = "127.0.23.1";
    ASSERT_EQ(call(server, lookupPath("0000000305441741"), nullptr, client).status, 200);
    const std::string picture = uploadRecord(noisePng(120, 1), 3);  // about 45 kB to store

    ASSERT_TRUE(filesystem.fill());
    const HttpsReply refused = call(server, "/echange/pc_img_share_post.php", &picture, client);
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("son disque est plein"), std::string::npos) << refused.body;
    EXPECT_NE(server.log().indexOf("store: cannot store a channel's picture"), -1) << server.log().toStdString();
    // What is stored is still served, and a lookup answered (its login is kept in memory).
    EXPECT_EQ(call(server, "/echange/pc_img_share_get.php?F=3&N=1").status, 404) << "nothing half-stored";
    EXPECT_EQ(call(server, "/users/20001/params.xml").status, 200);
    EXPECT_EQ(call(server, "/users/images.php?N=2&F=20001").status, 200);
    const HttpsReply lookup = call(server, lookupPath("0000000305441741"), nullptr, client);
    EXPECT_EQ(lookup.status, 200);
    EXPECT_EQ(lookup.body.substr(34, 5), "20001");
    EXPECT_NE(server.run({"check", "--data", server.dataDir()}).indexOf(": whole"), -1) << server.lastError().toStdString();
    EXPECT_EQ(server.lastExit(), 0);

    // Room again: the next write is taken, with no restart (from another address: the refused
    // post took its address's one picture per 10 s).
    filesystem.free();
    ASSERT_EQ(call(server, lookupPath("0000000305441741"), nullptr, "127.0.23.2").status, 200);
    EXPECT_EQ(call(server, "/echange/pc_img_share_post.php", &picture, "127.0.23.2").status, 200);
    EXPECT_EQ(call(server, "/echange/pc_img_share_get.php?F=3&N=1").status, 200);
}

// A second instance that sees the data folder read-only (a standby on a read-only mount): it
// serves what is stored and refuses every write, saying why.
TEST(ReadOnlyDatabase, ReadsAreServedAndAWriteGetsA503InFrench)
{
    if (const std::string why = ownMountNamespace(); !why.empty())
        GTEST_SKIP() << why;
    WebServerProcess writer(TAMOVOX_WEB_SERVER_BINARY);
    ASSERT_TRUE(writer.started()) << writer.log().toStdString();
    ASSERT_EQ(writer.enrol("0000000305441741", "René"), 20001);
    QTemporaryDir view;
    const Mount readOnly = Mount::readOnlyView(writer.dataDir().toStdString(), view.path().toStdString());
    ASSERT_EQ(readOnly.why(), "");
    WebServerProcess reader(TAMOVOX_WEB_SERVER_BINARY, {}, "127.0.0.1", view.path());
    ASSERT_TRUE(reader.started()) << reader.log().toStdString();
    EXPECT_NE(reader.log().indexOf("read-only"), -1) << "said at start\n" << reader.log().toStdString();

    const std::string client = "127.0.25.1";
    const HttpsReply lookup = call(reader, lookupPath("0000000305441741"), nullptr, client);
    EXPECT_EQ(lookup.status, 200);
    EXPECT_EQ(lookup.body.substr(34, 5), "20001");
    EXPECT_EQ(call(reader, "/users/20001/params.xml").status, 200);
    const std::string colour = colourRecord(0x123456, 20001);
    const HttpsReply refused = call(reader, "/users/params.php", &colour, client);
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("lecture seule"), std::string::npos) << refused.body;
    EXPECT_NE(reader.log().indexOf("store: cannot store a colour"), -1) << reader.log().toStdString();
}

TEST(Backup, TakenWhileTwentyClientsPostItHoldsEveryColourAcknowledgedBeforeIt)
{
    constexpr int kClients = 20;
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY);
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    auto sourceOf = [](int k) { return "127.0.24." + std::to_string(k + 1); };
    for (int k = 0; k < kClients; ++k) {
        char machine[17];
        std::snprintf(machine, sizeof machine, "%016d", 5000 + k);
        ASSERT_EQ(server.enrol(machine, QString("Client %1").arg(k)), 20001 + k) << server.lastError().toStdString();
        ASSERT_EQ(call(server, lookupPath(machine), nullptr, sourceOf(k)).status, 200);
    }
    // Some bulk, so that the copy takes several steps: ten channels' pictures of about 1 MB.
    for (int channel = 1; channel <= 10; ++channel) {
        const std::string picture = uploadRecord(noisePng(580, static_cast<quint32>(channel)), channel);
        ASSERT_EQ(call(server, "/echange/pc_img_share_post.php", &picture, sourceOf(channel)).status, 200);
    }

    // Each client posts an ever larger colour and notes when each was acknowledged.
    struct Acknowledged {
        std::uint32_t colour;
        Clock::time_point at;
    };
    std::vector<std::vector<Acknowledged>> acknowledged(kClients);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> posted{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k)
        clients.emplace_back([&, k] {
            for (std::uint32_t colour = 1; !stop; ++colour) {
                const std::string record = colourRecord(colour, 20001 + k);
                if (call(server, "/users/params.php", &record, sourceOf(k)).status == 200) {
                    acknowledged[k].push_back({colour, Clock::now()});
                    ++posted;
                } else
                    ++failures;
            }
        });
    // Under way, then the backup.
    waitUntil([&] { return posted >= kClients; }, 30000);
    QTemporaryDir copies;
    const QString backup = copies.filePath("backup.sqlite");
    const Clock::time_point backupStarted = Clock::now();
    server.run({"backup", "--data", server.dataDir(), "--to", backup});
    const int backupExit = server.lastExit();
    const QString backupLog = server.lastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the posts went on after it
    stop = true;
    for (std::thread& t : clients)
        t.join();
    ASSERT_EQ(backupExit, 0) << backupLog.toStdString();
    EXPECT_EQ(failures, 0);

    const QString report = server.run({"check", "--file", backup});
    EXPECT_EQ(server.lastExit(), 0) << report.toStdString() << server.lastError().toStdString();
    EXPECT_NE(report.indexOf(": whole"), -1) << report.toStdString();
    EXPECT_NE(report.indexOf("accounts 20, pictures 20, colours 20, shared pictures 10"), -1) << report.toStdString();

    // Restored as the README says, into a folder of its own, and served.
    QTemporaryDir restored;
    ASSERT_TRUE(QFile::copy(backup, restored.filePath("tamovox-web.sqlite")));
    WebServerProcess fromCopy(TAMOVOX_WEB_SERVER_BINARY, {}, "127.0.0.1", restored.path());
    ASSERT_TRUE(fromCopy.started()) << fromCopy.log().toStdString();
    for (int k = 0; k < kClients; ++k) {
        SCOPED_TRACE("client " + std::to_string(k));
        std::uint32_t before = 0;
        for (const Acknowledged& a : acknowledged[k])
            if (a.at < backupStarted)
                before = a.colour;
        ASSERT_FALSE(acknowledged[k].empty());
        const long kept = background(call(fromCopy, "/users/" + std::to_string(20001 + k) + "/params.xml").body);
        EXPECT_GE(kept, static_cast<long>(before)) << "a colour acknowledged before the backup is missing";
        EXPECT_LE(kept, static_cast<long>(acknowledged[k].back().colour));
    }
    EXPECT_EQ(call(fromCopy, "/echange/pc_img_share_get.php?F=10&N=1").status, 200);

    // A copy cut short is found out.
    const QString cut = copies.filePath("cut.sqlite");
    ASSERT_TRUE(QFile::copy(backup, cut));
    std::filesystem::resize_file(cut.toStdString(), std::filesystem::file_size(cut.toStdString()) / 2);
    server.run({"check", "--file", cut});
    EXPECT_EQ(server.lastExit(), 1);

    // A PostgreSQL database is not theirs: both commands refuse it and name its own tools.
    for (const char* command : {"backup", "check"}) {
        server.run({command, "--database", "postgresql:///tamovox", "--to", copies.filePath("pg.sqlite")});
        EXPECT_EQ(server.lastExit(), 2) << command;
        EXPECT_NE(server.lastError().indexOf("pg_dump"), -1) << command << ": " << server.lastError().toStdString();
    }
}

}  // namespace
