// The real web server over TLS: its pages, enrolment through the form and the admin commands,
// and bad input refused with a clear status while nothing is stored.
#include "https_request.h"
#include "web_server_process.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tamovox::testing::WebServerProcess;

using tamovox::testing::HttpsCall;
using tamovox::testing::HttpsReply;
using tamovox::testing::lookupPath;
using Reply = HttpsReply;

class WebServer : public ::testing::Test {
protected:
    // gtest builds the fixture anew for each test, so every test gets its own server process;
    // SetUp only checks that it came up.
    WebServerProcess server{TAMOVOX_WEB_SERVER_BINARY};

    // A fatal assertion here skips the test body, and the server's log is printed so that a failed
    // start explains itself.
    void SetUp() override { ASSERT_TRUE(server.started()) << server.log().toStdString(); }

    // With neither a body nor a form builder, the call carries no body. When a builder is given,
    // the request code calls it with its CURL handle and formData, and the builder must cast
    // formData back itself.
    Reply request(const std::string& path, const std::string* body = nullptr, curl_mime* (*form)(CURL*, void*) = nullptr,
                  void* formData = nullptr)
    {
        // The server's own CA file is what lets the TLS check pass against its certificate.
        HttpsCall call{server.url().toStdString() + path, server.caFile().toStdString()};
        call.body = body;
        call.form = form;
        call.formData = formData;
        // The client labels its raw records this way. Waiting for "100 Continue" lets a refusal
        // of the headers come back before the body goes.
        if (body)
            call.headers = {"Content-Type: multipart/form-data", "Expect: 100-continue"};
        return tamovox::testing::httpsRequest(call);
    }
};

struct FormFields {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string picture;  // empty: none
};

// Matches the form callback of HttpsCall, so data must point to a FormFields. Each field becomes
// one part, in order. The picture, when present, always goes as the part named picture with the
// file name me.jpg, whatever its real format.
curl_mime* buildForm(CURL* curl, void* data)
{
    auto* form = static_cast<FormFields*>(data);
    curl_mime* mime = curl_mime_init(curl);
    for (const auto& [name, value] : form->fields) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.c_str(), value.size());
    }
    if (!form->picture.empty()) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "picture");
        curl_mime_filename(part, "me.jpg");
        curl_mime_data(part, form->picture.data(), form->picture.size());
    }
    return mime;
}

// Makes a solid red image of w by h pixels and encodes it in the format Qt knows by that name. If
// Qt cannot write that format, save fails and the result is empty, which FormFields reads as no
// picture.
std::string encodedPicture(int w, int h, const char* format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// Builds a picture-share record of 10'000'268 bytes. The file starts at offset 0 and the name
// x.png at 10'000'000. At 10'000'256 come three 32-bit integers: the file's size, the name's
// length 5 and the channel. file must be at most 10'000'000 bytes to stay in its slot.
std::string uploadRecord(const std::string& file, int channel)
{
    std::string record(10'000'268, '\0');
    std::memcpy(record.data(), file.data(), file.size());
    std::memcpy(record.data() + 10'000'000, "x.png", 5);
    const std::int32_t fields[3] = {static_cast<std::int32_t>(file.size()), 5, channel};
    std::memcpy(record.data() + 10'000'256, fields, sizeof fields);  // little-endian host
    return record;
}

// Each page must answer 200, carry its own text and declare French as its language.
TEST_F(WebServer, PagesAreServedInFrench)
{
    struct Case {
        const char* path;
        const char* contains;
    } cases[] = {
        {"/", "Inscrire un PC sur le réseau"},
        {"/", "enctype=\"multipart/form-data\""},
        {"/installer.php", "Installer le client Tamo-Vox"},
        {"/FR-Tamo-Vox.php", "Utiliser Tamo-Vox"},
    };
    for (const Case& c : cases) {
        // Names the path in any failure, since one loop checks every page.
        SCOPED_TRACE(c.path);
        const Reply reply = request(c.path);
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find(c.contains), std::string::npos);
        EXPECT_NE(reply.body.find("<html lang=\"fr\">"), std::string::npos);
    }
}

TEST_F(WebServer, FormEnrolmentWaitsForTheOperatorThenLogsIn)
{
    FormFields form{{{"machine_id", "1234567890123456"}, {"name", "Zoé"}, {"first_name", "Zoé"}, {"city", "Nîmes"},
                     {"phrase", "Bonjour à tous"}},
                    encodedPicture(800, 400, "JPEG")};
    // The submission is queued, not enrolled. The five characters at offset 34 of a lookup reply
    // hold the account number, and every lookup check in this file reads them there.
    const Reply waiting = request("/inscription", nullptr, buildForm, &form);
    ASSERT_EQ(waiting.status, 200) << waiting.body;
    EXPECT_NE(waiting.body.find("attend la validation"), std::string::npos);
    EXPECT_EQ(request(lookupPath("1234567890123456")).body.substr(34, 5), "19704") << "the guest until approved";

    // Sending the same machine again, while its first request still waits, is refused with 409.
    const Reply again = request("/inscription", nullptr, buildForm, &form);
    EXPECT_EQ(again.status, 409) << "one enrolment per machine";
    // approve with no number lists the pending requests, so the machine id must appear in its
    // output.
    EXPECT_NE(server.run({"approve", "--data", server.dataDir()}).indexOf("1234567890123456"), -1) << "listed";
    ASSERT_EQ(server.approve("1234567890123456"), 20001) << server.lastError().toStdString();

    const Reply lookup = request(lookupPath("1234567890123456"));
    // Once the machine is enrolled, the lookup reply is a fixed 160 bytes. The first name starts
    // at offset 40 in a one-byte encoding, with é as 0xE9, even though the form sent UTF-8.
    ASSERT_EQ(lookup.body.size(), 160u);
    EXPECT_EQ(lookup.body.substr(34, 5), "20001");
    EXPECT_EQ(lookup.body.substr(40, 3), "Zo\xE9");

    const Reply xml = request("/users/20001/client.xml");
    // The XML profile writes the same é as a character reference, while the city comes back as it
    // was sent.
    EXPECT_NE(xml.body.find("<PRENOM>Zo&#xE9;</PRENOM>"), std::string::npos) << xml.body;
    EXPECT_NE(xml.body.find("<VILLE>Nîmes</VILLE>"), std::string::npos);

    const Reply picture = request("/users/images.php?N=2&F=20001");
    ASSERT_EQ(picture.status, 200);
    // The stored picture must decode as PNG. 800 x 400 scaled by 240 / 800 = 0.3 gives 240 x 120.
    const QImage stored = QImage::fromData(reinterpret_cast<const uchar*>(picture.body.data()),
                                           static_cast<int>(picture.body.size()), "PNG");
    EXPECT_EQ(stored.size(), QSize(240, 120)) << "kept in proportion within 240 x 240, as PNG";
    // Swapping the parameters and asking for N=1 must yield the very same bytes.
    EXPECT_EQ(request("/users/images.php?F=20001&N=1").body, picture.body);
}

TEST_F(WebServer, AdminCommandsEnrolAndSetTheLoginStatus)
{
    // The admin command enrols directly, without the approval step, and takes extra options such
    // as the city.
    const int number = server.enrol("0000000000000042", "Radio Test", {"--city", "Brest"});
    ASSERT_EQ(number, 20001) << server.lastError().toStdString();
    // The helper signals a refused enrolment with -1, and the exit code tells why.
    EXPECT_EQ(server.enrol("0000000000000042", "Encore"), -1);
    EXPECT_EQ(server.lastExit(), 3) << "the machine is enrolled already";
    ASSERT_TRUE(server.setStatus(number, 230));
    // Byte 2 of the lookup reply carries the login status. The cast keeps 230 from reading as
    // negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(request(lookupPath("0000000000000042")).body[2]), 230);
    EXPECT_FALSE(server.setStatus(number, 231)) << "not a login status";
    EXPECT_FALSE(server.setStatus(40000, 0)) << "no such account";
    const Reply portrait = request("/users/images.php?N=2&F=20001");
    EXPECT_EQ(portrait.status, 200) << "a drawn portrait when none was given";
    // Bytes 1 to 3 of any PNG file spell PNG, so this checks the format without decoding the
    // picture.
    EXPECT_EQ(portrait.body.substr(1, 3), "PNG");
    EXPECT_NE(server.run({"--help"}).indexOf("set-status"), -1);
}

TEST_F(WebServer, BadInputGetsAClearErrorAndStoresNothing)
{
    ASSERT_EQ(server.enrol("0000000305441741", "René"), 20001);
    ASSERT_EQ(request(lookupPath("1111111111111111")).status, 200) << "logged in as the guest: pictures are taken";
    // 5000 bytes of text inside a well-formed record. Only the content is wrong, so the expected
    // status is 415 rather than 413.
    const std::string notImage(5000, 'x');
    const std::string badRecord = uploadRecord(notImage, 3);
    // One byte more than the 10'000'268 of a full upload record, so both the upload and the
    // enrolment form must refuse it by size.
    const std::string tooBig(10'000'269, '\0');
    const std::string colourUnknown = std::string("\x01\0\0\0\xFF\0\0\0\0\0\0\0\0\0\0\0\x40\x9C\0\0", 20);  // 40000
    // One byte short of the 20 bytes that the colour records in this file carry.
    const std::string colourShort(19, '\x01');
    struct Case {
        const char* label;
        std::string path;
        const std::string* body;
        long status;
    } cases[] = {
        {"lookup without machine", "/Hw7rTq2Lmc.php?S=2&V=QUENTAR%200.7.9", nullptr, 400},
        {"lookup with a short machine id", lookupPath("12345"), nullptr, 400},
        {"lookup with letters", lookupPath("12345678901234ab"), nullptr, 400},
        {"unknown account profile", "/users/40000/client.xml", nullptr, 404},
        {"guest has no profile", "/users/19704/params.xml", nullptr, 404},
        {"account number not a number", "/users/abc/client.xml", nullptr, 404},
        {"picture without account", "/users/images.php?N=2&F=", nullptr, 400},
        {"picture with a sign", "/users/images.php?N=2&F=-20001", nullptr, 400},
        {"picture of unknown account", "/users/images.php?N=2&F=40000", nullptr, 404},
        {"path climbing", "/users/../../etc/passwd", nullptr, 404},
        {"encoded path climbing", "/usb/%2e%2e/%2e%2e/etc/passwd", nullptr, 404},
        {"usb icon that does not exist", "/usb/usb_blue.png", nullptr, 404},
        {"shared picture of channel 0", "/echange/pc_img_share_get.php?F=0&N=1", nullptr, 400},
        {"upload of a non-image", "/echange/pc_img_share_post.php", &badRecord, 415},
        {"upload past the record size", "/echange/pc_img_share_post.php", &tooBig, 413},
        {"enrolment form past its size", "/inscription", &tooBig, 413},
        {"colour of an account never logged in", "/users/params.php", &colourUnknown, 403},
        {"colour record too short", "/users/params.php", &colourShort, 400},
    };
    // request adds the multipart type and Expect: 100-continue to every body, so a refusal by size
    // can come back before the body is sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Reply reply = request(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_FALSE(reply.body.empty()) << "the refusal says why";
    }
    // The enrolment form is filled in from a browser, so its size refusal is an HTML page in
    // French and not only a status.
    EXPECT_NE(request("/inscription", &tooBig).body.find("Le formulaire dépasse 8 Mo"), std::string::npos)
        << "a page in French for a person's browser";
    // Channel 3 is the one badRecord named, so a 404 here shows that the refused upload left
    // nothing behind.
    EXPECT_EQ(request("/echange/pc_img_share_get.php?F=3&N=1").status, 404) << "nothing was stored";
    // None of the bad requests may bring the process down.
    EXPECT_TRUE(server.running());
}

TEST_F(WebServer, SharedPictureAndColourRoundTrip)
{
    ASSERT_EQ(server.enrol("0000000305441741", "René"), 20001);
    ASSERT_EQ(request(lookupPath("0000000305441741")).body.substr(34, 5), "20001") << "the owner logs in first";
    // A 30 x 20 BMP sent on channel 7. The reply must equal the bytes sent, so the server neither
    // re-encodes nor resizes shared pictures.
    const std::string bmp = encodedPicture(30, 20, "BMP");
    const std::string record = uploadRecord(bmp, 7);
    EXPECT_EQ(request("/echange/pc_img_share_post.php", &record).status, 200);
    EXPECT_TRUE(request("/echange/pc_img_share_get.php?F=7&N=1").body == bmp) << "stored as sent";

    const std::string colour = std::string("\x01\0\0\0\0\0\0\0\xFF\0\0\0\0\0\0\0\x21\x4E\0\0", 20);  // green, 20001
    // The record is accepted only because the owner logged in from this address above. Its effect
    // then shows as the background in the profile XML.
    EXPECT_EQ(request("/users/params.php", &colour).status, 200);
    EXPECT_NE(request("/users/20001/params.xml").body.find("<BACKGROUND>00FF00</BACKGROUND>"), std::string::npos);
}

}  // namespace
