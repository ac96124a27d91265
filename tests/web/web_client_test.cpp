// The client's HTTPS exchanges, pictures and account fetches, in process, against the real web
// server over TLS (and a hostile one for replies the real server never sends).
#include "tests/server_web/web_server_process.h"
#include "window_test_support.h"

#include "client/app/account_login.h"
#include "client/core/config.h"
#include "client/core/shared_state.h"
#include "client/mainwindow/main_window.h"
#include "client/mainwindow/speaker_panel.h"
#include "client/mainwindow/usb_icon.h"
#include "client/web/account_fetch.h"
#include "client/web/http_client.h"
#include "client/web/pictures.h"
#include "protocol/web_text.h"
#include "server/web/certificate.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/processes.h"

#include <httplib.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tamovox {
namespace {

using testing::WebServerProcess;
using testing::processEventsUntil;

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// reloadConfig reads both variables again, so every later exchange goes to url and trusts caFile;
// pointing the client is global and outlasts the test that does it.
void pointClientAt(const QString& url, const QString& caFile)
{
    setenv("TAMOVOX_WEB_URL", url.toUtf8().constData(), 1);
    setenv("TAMOVOX_CA_FILE", caFile.toUtf8().constData(), 1);
    reloadConfig();
}

// Sends the machine id and client version held in the shared identity, which SetUp sets to the id
// enrolled for rene, so a Lookup with number 0 finds rene.
AccountFetch fetch(int number, FetchKind kind)
{
    return fetchAccount(number, kind, shared().identity.machineId, shared().identity.clientVersion);
}

// A view on the array's own bytes, with no copy: it stays valid only while data lives and is not
// changed.
std::span<const std::uint8_t> bytesOf(const QByteArray& data)
{
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

class WebClient : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so a server process is started for each test of
    // WebClient.
    WebServerProcess server{TAMOVOX_WEB_SERVER_BINARY};
    QTemporaryDir files;
    // Account number of the enrolled member; SetUp asserts 20001, and the profile check later
    // expects the folder "20001".
    int rene = 0;

    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        const QString picture = files.filePath("rene.png");
        // This 100 x 80 blue picture is what the speaker test finds inside the red frame.
        ASSERT_TRUE(filled(100, 80, QColor(0, 0, 255)).save(picture));
        rene = server.enrol("0000000305441741", "René Dupont",
                            {"--first-name", "René", "--nickname", "Rémi", "--city", "Québec", "--phrase",
                             "Vive la radio", "--email", "rene@example.org", "--picture", picture});
        ASSERT_EQ(rene, 20001) << server.lastError().toStdString();
        // Must follow enrolment and come before any exchange, since an earlier test may have
        // pointed the client at a hostile or closed server.
        pointClientAt(server.url(), server.caFile());
        std::snprintf(shared().identity.machineId, sizeof shared().identity.machineId, "0000000305441741");
        // The shared state outlives each test in the one process; zeroing the last numbers keeps
        // an earlier test's speaker from counting as already drawn.
        shared().appearance.repaintRefetch = false;
        shared().web.lastImageNumber = 0;
        shared().web.lastProfileNumber = 0;
        shared().web.speakerFetchUnderWay = false;
    }
};

TEST_F(WebClient, GetsPicturesAndPostsRecords)
{
    struct Case {
        const char* label;
        const char* base;
        int number;
        int kind;
        QSize picture;  // empty: the result is 0
    } cases[] = {
        {"member picture", "/users/", rene, 1, QSize(100, 80)},
        {"unknown member is no content", "/users/", 40000, 1, QSize()},
        {"usb black", "/usb/", 0, 1, QSize(32, 32)},
        {"usb green", "/usb/", 0, 2, QSize(32, 32)},
        {"usb red", "/usb/", 0, 3, QSize(32, 32)},
        {"no shared picture yet", "/echange/", 3, 1, QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResponseHold hold;
        // base, number and kind pick the resource; an empty picture size in the case means the
        // server answers with no content.
        const HttpResult answer = httpGet(c.base, c.number, c.kind);
        if (c.picture.isEmpty()) {
            EXPECT_TRUE(answer.noContent());
            continue;
        }
        ASSERT_TRUE(answer.hasBody());
        // More than the 8-byte PNG signature, so there is a picture to decode.
        ASSERT_GT(answer.bodyLength, 8u);
        // decodePng is given only the length and reads the body of the last response, which hold
        // keeps for this iteration.
        EXPECT_EQ(decodePng(answer.bodyLength).size(), c.picture);
    }

    // A JPEG shared on channel 3, once logged in as a client does at start, comes back through
    // decodeAnyImage only.
    ASSERT_EQ(fetch(0, FetchKind::Lookup).lookup.number, rene);
    const QByteArray jpeg = encode(filled(12, 10, QColor(250, 250, 0)), "JPEG");
    std::vector<std::uint8_t> record(kUploadRecordBytes, 0);
    std::memcpy(record.data(), jpeg.constData(), jpeg.size());
    // The record follows the upload layout: picture data first, the name at byte 10,000,000, and
    // at 10,000,256 three int32 in host order: the JPEG size, the name length 9 and channel 3.
    std::memcpy(record.data() + 10'000'000, "photo.jpg", 9);
    const std::int32_t fields[3] = {static_cast<std::int32_t>(jpeg.size()), 9, 3};
    std::memcpy(record.data() + 10'000'256, fields, sizeof fields);
    const HttpResult posted = httpPost(buildImagePath("/echange/", 3, 3), record.data(), record.size());
    ASSERT_FALSE(posted.failed());
    EXPECT_EQ(posted.status, 200);
    ResponseHold hold;
    const HttpResult shared = httpGet("/echange/", 3, 1);
    // The shared picture comes back as posted: its body length equals the JPEG's.
    ASSERT_EQ(shared.bodyLength, static_cast<std::size_t>(jpeg.size()));
    EXPECT_TRUE(decodePng(shared.bodyLength).isNull()) << "not a PNG";
    EXPECT_EQ(decodeAnyImage(shared.bodyLength).size(), QSize(12, 10));
}

TEST_F(WebClient, LoginProfileAndColourFillTheSharedState)
{
    const AccountFetch lookup = fetch(0, FetchKind::Lookup);
    // The lookup reply has a fixed length of 160 bytes, which the hostile server's first reply
    // copies.
    EXPECT_EQ(lookup.http.bodyLength, 160u);
    EXPECT_EQ(lookup.lookup.number, rene);

    // Pure blue, posted as the colour window does once logged in, comes back as BACKGROUND.
    const std::int32_t colour[5] = {1, 0, 0, 255, rene};
    // Five int32 posted raw in host order; the last one is the account they apply to.
    const HttpResult posted = httpPost("/users/params.php", reinterpret_cast<const std::uint8_t*>(colour), sizeof colour);
    ASSERT_FALSE(posted.failed());
    EXPECT_EQ(posted.status, 200);
    fetchAccountAtStartUp();
    EXPECT_EQ(shared().identity.accountNumber, rene);
    // The first byte is the number shifted right by 8: 20001 >> 8 is 78.
    EXPECT_EQ(shared().identity.accountNumberBytes[0], rene >> 8);
    EXPECT_STREQ(shared().appearance.statusText, "Bonjour René Dupont.  Sois le bienvenu sur notre réseau !");

    const Identity& id = shared().identity;
    EXPECT_STREQ(id.profileFirstName, "René");
    EXPECT_STREQ(id.profileNickname, "Rémi");
    EXPECT_STREQ(id.profileCity, "Québec");
    EXPECT_STREQ(id.profilePhrase, "Vive la radio");
    EXPECT_STREQ(id.profileEmail, "rene@example.org");
    EXPECT_STREQ(id.profileFolder, "20001");
    // The 255 posted as the fourth value comes back as 0xFF0000, in the top byte of the 24-bit
    // colour.
    EXPECT_EQ(shared().appearance.backgroundColour, 0xFF0000u);

    // An account that does not exist gives no content, not a failed exchange.
    EXPECT_TRUE(fetch(40000, FetchKind::Params).http.noContent()) << "unknown account";
}

TEST_F(WebClient, SpeakerDisplayDrawsOnceUntilTheSpeakerOrARepaintChanges)
{
    // The main window is made once and kept across tests, so its canvas is blacked out to tell new
    // drawing from old.
    MainWindow* window = mainWindow() ? mainWindow() : createMainWindow();
    window->canvas().fill(Qt::black);
    shared().channel.talkerId = rene;
    // webLampCount[0] counts the speaker's web exchanges; zeroing it makes the counts below
    // absolute.
    auto exchanges = [] { return shared().web.webLampCount[0].load(); };
    shared().web.webLampCount[0] = 0;

    // The tick starts the fetch on the web worker; its answers run on the main thread, so events
    // are processed until the under-way flag drops.
    speakerFetchTick();
    ASSERT_TRUE(processEventsUntil([] { return !shared().web.speakerFetchUnderWay; }));
    EXPECT_EQ(exchanges(), 2) << "picture and profile";
    const QImage& canvas = window->canvas();
    // The frame corners at (10, 340) and (109, 419) span 100 x 80 pixels, the size of rene's
    // picture.
    EXPECT_EQ(canvas.pixelColor(10, 340), QColor(255, 0, 0)) << "red frame";
    EXPECT_EQ(canvas.pixelColor(109, 419), QColor(255, 0, 0));
    EXPECT_EQ(canvas.pixelColor(50, 380), QColor(0, 0, 255)) << "the picture itself";
    bool textDrawn = false;
    // Any light pixel in the strip above the frame counts, since the glyphs' exact pixels depend
    // on the font.
    for (int x = 15; x < 60 && !textDrawn; ++x)
        for (int y = 319; y < 339; ++y)
            textDrawn = textDrawn || canvas.pixelColor(x, y).lightness() > 128;
    EXPECT_TRUE(textDrawn) << "first name in white on the strip";

    shared().appearance.repaintRefetch = false;  // the events above may have painted the window in full
    speakerFetchTick();
    // Same talker and no repaint: the tick starts nothing, so the flag is already false without
    // processing events.
    EXPECT_FALSE(shared().web.speakerFetchUnderWay);
    EXPECT_EQ(exchanges(), 2) << "same speaker, no repaint: nothing fetched";

    shared().appearance.repaintRefetch = true;
    speakerFetchTick();
    ASSERT_TRUE(processEventsUntil([] { return !shared().web.speakerFetchUnderWay; }));
    // 3 is the first 2 exchanges plus one for the picture alone.
    EXPECT_EQ(exchanges(), 3) << "a repaint brings the picture back, not the profile";

    // The speaker changes while the answer is under way: it is dropped, and the next tick asks
    // for whoever speaks then.
    window->canvas().fill(Qt::black);
    shared().web.lastImageNumber = 0;
    shared().web.lastProfileNumber = 0;
    shared().web.webLampCount[0] = 0;  // the count wraps at 8
    speakerFetchTick();
    // The talker changes after the tick has started and before its answer is processed, so that
    // answer is for a speaker no longer talking.
    shared().channel.talkerId = 40000;
    ASSERT_TRUE(processEventsUntil([] { return !shared().web.speakerFetchUnderWay; }));
    EXPECT_EQ(canvas.pixelColor(50, 380), QColor(Qt::black)) << "nothing drawn for a stale answer";
    // 40000 has no account, yet asking for its picture and profile is still two exchanges.
    const int before = exchanges();
    speakerFetchTick();
    ASSERT_TRUE(processEventsUntil([] { return !shared().web.speakerFetchUnderWay; }));
    EXPECT_EQ(exchanges(), before + 2) << "the new speaker is asked for";
    shared().channel.talkerId = rene;
    speakerFetchTick();
    ASSERT_TRUE(processEventsUntil([] { return !shared().web.speakerFetchUnderWay; }));
    // rene is fetched and drawn again rather than being treated as already shown.
    EXPECT_EQ(canvas.pixelColor(50, 380), QColor(0, 0, 255)) << "the first speaker back, asked for again";
}

TEST_F(WebClient, UsbIconFetchesOncePerStateAndShowsAtTheNextPaint)
{
    if (!mainWindow())
        createMainWindow();
    auto fetches = [] { return shared().web.webLampCount[1].load(); };
    shared().web.webLampCount[1] = 0;
    // States 3 then 2 differ, so each fetches; the repeated 2 does not.
    showUsbStatusIcon(3);
    showUsbStatusIcon(2);
    showUsbStatusIcon(2);
    EXPECT_EQ(fetches(), 2) << "the same state twice fetches once";
    // The icon is written off the main thread, so it is read under usbIconLock.
    std::lock_guard lock(shared().skin.usbIconLock);
    EXPECT_EQ(shared().skin.usbIcon.size(), QSize(32, 32));
    EXPECT_EQ(shared().skin.usbIconRect.left, 314);
    // The last state shown is 2, the icon the first test gets as "usb green".
    EXPECT_EQ(shared().skin.usbIcon.pixelColor(16, 18), QColor(20, 180, 60)) << "the green plug";
}

TEST_F(WebClient, ResponseBufferIsNeverOverwrittenWhileABodyIsRead)
{
    std::atomic<bool> stop{false};
    // Alternating 2 and 3 makes every call a new state, so icon exchanges keep running alongside
    // the main thread's profile fetches.
    std::thread device([&stop] {
        for (int state = 2; !stop; state = state == 2 ? 3 : 2)
            showUsbStatusIcon(state);
    });
    int wrong = 0;
    for (int i = 0; i < 20; ++i) {
        const AccountFetch own = fetch(rene, FetchKind::OwnProfile);
        // A wrong city would mean an icon reply replaced the profile body while it was read.
        if (own.http.hasBody() && std::strcmp(own.profile.city, "Québec") != 0)
            ++wrong;
        // Lets the icons handed back by the worker run on the main thread between fetches.
        QCoreApplication::processEvents();
    }
    stop = true;
    device.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(wrong, 0);
    std::lock_guard lock(shared().skin.usbIconLock);
    EXPECT_EQ(shared().skin.usbIcon.size(), QSize(32, 32)) << "the icon reached the main thread";
}

// The PNG chunk checksum.
quint32 crc32(const unsigned char* data, std::size_t n)
{
    // Bitwise CRC-32: all ones at start, each byte xored in, then 8 shifts where 0u - (crc & 1u)
    // is all ones only when the low bit is set, so the constant is xored in only then; the result
    // is inverted.
    quint32 crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray jpegOf(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

TEST(PictureDecoding, RefusesWhatIsNotAPictureOrTooLarge)
{
    QImage translucent(4, 4, QImage::Format_ARGB32);
    translucent.fill(QColor(255, 255, 255, 0));
    // A PNG header that claims 100000 x 100000 pixels: tiny file, huge picture.
    QByteArray huge = encode(filled(1, 1, Qt::red), "PNG");
    // 0x000186A0, big-endian as PNG stores it, is 100000.
    const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
    // After the 8-byte signature and the chunk's 4-byte length and 4-byte type, the IHDR width
    // sits at byte 16 and the height at 20.
    huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    // The CRC covers the chunk type and its 13 data bytes, 17 bytes from byte 12, and is stored
    // big-endian at 29; with it correct, the header is accepted and only the size limit can refuse
    // the picture.
    const quint32 crc = crc32(reinterpret_cast<const unsigned char*>(huge.constData()) + 12, 17);
    const unsigned char crcBytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                       static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    huge.replace(29, 4, reinterpret_cast<const char*>(crcBytes), 4);  // a header the decoder believes
    struct Case {
        const char* label;
        QByteArray bytes;
        bool pngOnly;
        QSize size;  // empty: no picture
    } cases[] = {
        {"png", encode(filled(32, 32, Qt::green), "PNG"), true, QSize(32, 32)},
        {"jpeg is not a png", encode(filled(8, 8, Qt::green), "JPEG"), true, QSize()},
        {"jpeg as any image", encode(filled(8, 8, Qt::green), "JPEG"), false, QSize(8, 8)},
        {"bmp as any image", encode(filled(5, 3, Qt::green), "BMP"), false, QSize(5, 3)},
        {"4096 wide is allowed", encode(filled(4096, 1, Qt::green), "PNG"), true, QSize(4096, 1)},
        {"4097 wide is refused", encode(filled(4097, 1, Qt::green), "PNG"), true, QSize()},
        {"header claiming 100000 x 100000", huge, true, QSize()},
        {"garbage", QByteArray(100, 'x'), false, QSize()},
        {"seven bytes", QByteArray("\x89PNG\r\n\x1A", 7), true, QSize()},
        {"transparent picture", encode(translucent, "PNG"), true, QSize(4, 4)},
        {"a progressive jpeg of 64 scans", jpegOf(testing::progressiveJpeg(64, 48, 64, testing::ScanLayout::WholeBands, true)),
         false, QSize(64, 48)},
        {"a jpeg of 2,000 scans, refused unread",
         jpegOf(testing::progressiveJpeg(64, 48, 2000, testing::ScanLayout::OneCoefficient, false)), false, QSize()},
        {"ppm: not a format the web server takes", encode(filled(5, 3, Qt::green), "PPM"), false, QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // pngOnly takes PNG alone; otherwise any format the decoder reads.
        const QImage picture = decodePictureBytes(bytesOf(c.bytes), c.pngOnly);
        if (c.size.isEmpty())
            EXPECT_TRUE(picture.isNull());
        else
            EXPECT_EQ(picture.size(), c.size);
        if (std::strcmp(c.label, "transparent picture") == 0) {
            // White at alpha 0 composed over opaque black gives opaque black.
            EXPECT_EQ(picture.pixel(1, 1), 0xFF000000u) << "composed over opaque black";
        }
    }
}

// A TLS server that answers what the reference server never would.
class HostileServer {
public:
    HostileServer()
    {
        cert_ = dir_.filePath("cert.pem").toStdString();
        const std::string key = dir_.filePath("key.pem").toStdString();
        web::ensureCertificate(cert_, key, "127.0.0.1");
        server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key.c_str());
        // Any free port on loopback, returned so url can name it.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Waits until the listen loop runs, so a request made right after construction is not
        // refused.
        while (!server_->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~HostileServer()
    {
        // stop must come before join: listen_after_bind returns only once the server stops.
        server_->stop();
        thread_.join();
    }
    httplib::SSLServer& routes() { return *server_; }
    QString url() const { return QString("https://localhost:%1").arg(port_); }
    QString caFile() const { return QString::fromStdString(cert_); }

private:
    QTemporaryDir dir_;
    std::string cert_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(HostileReplies, ShortLookupReplyPicksUpNoOlderBytes)
{
    HostileServer hostile;
    std::atomic<int> calls{0};
    hostile.routes().Get(R"(/Hw7rTq2Lmc\.php)", [&calls](const httplib::Request&, httplib::Response& res) {
        std::string body(160, '\0');
        if (calls++ == 0) {
            // First reply: the account number as text at byte 34 and a name at byte 40, the rest
            // zero.
            body.replace(34, 5, "20777");
            body.replace(40, 6, "Ancien");
        } else {
            // Second reply: 3 bytes, so parsing must not take the rest from the first reply's 160.
            body.resize(3);  // a status byte of 0 and nothing else
        }
        res.set_content(body, "application/octet-stream");
    });
    pointClientAt(hostile.url(), hostile.caFile());
    const AccountFetch first = fetch(0, FetchKind::Lookup);
    ASSERT_EQ(first.http.bodyLength, 160u);
    EXPECT_STREQ(first.lookup.name, "Ancien");
    const AccountFetch second = fetch(0, FetchKind::Lookup);
    ASSERT_EQ(second.http.bodyLength, 3u);
    EXPECT_STREQ(second.lookup.name, "") << "nothing of the older reply";
    EXPECT_EQ(second.lookup.number, 0);
}

TEST(HostileReplies, ServerDownOrSilentIsATransportFailure)
{
    // Nothing listens: refused at once.
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads it back.
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size);
    const int closedPort = ntohs(address.sin_port);
    // Closing unbound the port without listening, so connecting is refused.
    close(closed);
    pointClientAt(QString("https://127.0.0.1:%1").arg(closedPort), "");
    EXPECT_EQ(httpGet("/usb/", 0, 1).error, HttpError::Transport);
    EXPECT_EQ(fetch(0, FetchKind::Params).http.error, HttpError::Transport);

    // Listens and never answers the TLS handshake: the connection phase gives up.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    address.sin_port = 0;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening without accept: the connection completes through the backlog, but nothing answers
    // the TLS handshake.
    ASSERT_EQ(listen(silent, 8), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
    pointClientAt(QString("https://127.0.0.1:%1").arg(ntohs(address.sin_port)), "");
    EXPECT_EQ(httpGet("/usb/", 0, 1).error, HttpError::Transport);
    close(silent);

    // Connects, then sends headers and never the whole body: the exchange gives up at its limit.
    HostileServer hostile;
    std::atomic<bool> done{false};
    hostile.routes().Get(R"(/usb/usb_black\.png)", [&done](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [&done](std::size_t, httplib::DataSink& sink) {
            // Sends the first four bytes of a PNG signature, then holds the body open until done
            // is set.
            sink.write("\x89PNG", 4);
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Returning false ends the provider once the test lets it go.
            return false;
        });
    });
    pointClientAt(hostile.url(), hostile.caFile());
    EXPECT_EQ(httpGet("/usb/", 0, 1).error, HttpError::Transport);
    // Set before hostile is destroyed, since stopping the server waits for this provider's loop to
    // end.
    done = true;
}

}  // namespace
}  // namespace tamovox

int main(int argc, char** argv)
{
    // Set before QApplication is built, as it reads the platform then; offscreen needs no display
    // and NO_PROXY keeps local exchanges direct.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TAMOVOX_UNATTENDED", "0", 1);
    setenv("NO_PROXY", "*", 1);
    // Built before the tests run, since images, painting and event processing all need the
    // application.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
