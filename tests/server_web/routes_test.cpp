// The web server's routing as the engine drives it, without sockets: the screening of headers,
// who may change what and how often, enrolment with and without approval, and the form parser.
#include "server/web/access_rules.h"
#include "server/web/enrolment.h"
#include "server/web/form_data.h"
#include "server/web/routes.h"
#include "test_stores.h"
#include "protocol/web_text.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>

namespace tamovox::web {
namespace {

constexpr std::uint32_t kOwner = 0x0A000001;     // 10.0.0.1
constexpr std::uint32_t kStranger = 0x0A000002;  // 10.0.0.2
constexpr std::int64_t kDay = 24LL * 3600 * 1000;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string png(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::vector<std::uint8_t> uploadRecord(const std::string& file, int channel)
{
    std::vector<std::uint8_t> record(kUploadRecordBytes, 0);
    std::memcpy(record.data(), file.data(), file.size());
    std::memcpy(record.data() + kUploadDataBytes, "x.png", 5);
    const std::int32_t fields[3] = {static_cast<std::int32_t>(file.size()), 5, channel};
    std::memcpy(record.data() + kUploadDataBytes + kUploadNameBytes, fields, sizeof fields);
    return record;
}

std::vector<std::uint8_t> colourRecord(int red, int green, int blue, int account)
{
    const std::int32_t values[5] = {1, red, green, blue, account};
    const auto* b = reinterpret_cast<const std::uint8_t*>(values);
    return {b, b + sizeof values};
}

std::string form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return body + "--XyZ--\r\n";
}

// On both engines: the routing is the same whichever database holds the data.
class Routing : public ::testing::TestWithParam<testing::Engine> {
protected:
    QTemporaryDir dir;
    std::unique_ptr<Store> owned = testing::openTestStore(testing::newStoreLocation(GetParam(), dir), dir);
    Store& store = *owned;
    AccessRules access;
    std::vector<std::pair<std::uint32_t, int>> logins;
    RouteContext context{store, access, EnrolMode::Open,
                         [this](std::uint32_t client, int account) { logins.emplace_back(client, account); }};

    void SetUp() override { ASSERT_FALSE(HasFailure()); }

    // As the engine does: the screening, the body within its limit, then the routing.
    HttpResponse exchange(HttpRequest request, std::int64_t nowMs)
    {
        const Screening screening = screenRequest(request, context, nowMs);
        if (screening.refusal)
            return *screening.refusal;
        if (request.body.size() > screening.bodyLimit)
            return {413, "", "closed"};
        return routeRequest(request, context, nowMs);
    }
    static HttpRequest get(std::string path, NamedValues query, std::uint32_t client)
    {
        return {"GET", std::move(path), std::move(query), {}, {}, client};
    }
    static HttpRequest post(std::string path, std::vector<std::uint8_t> body, std::uint32_t client, NamedValues headers = {})
    {
        return {"POST", std::move(path), {}, std::move(headers), std::move(body), client};
    }
    static HttpRequest lookup(const std::string& machine, std::uint32_t client)
    {
        return get("/Hw7rTq2Lmc.php", {{"S", "2"}, {"I", machine}, {"V", "QUENTAR 0.7.9"}, {"A", ""}, {"F", ""}}, client);
    }
    int enrol(const std::string& machine)
    {
        Profile p;
        p.machineId = machine;
        p.displayName = "Test";
        return enrolAccount(store, p, {}).number;
    }
    std::uint32_t colourOf(int account) { return store.colour(account).value.value_or(0xDEAD); }
};

TEST_P(Routing, ColourChangesOnlyFromWhereItsAccountLoggedIn)
{
    const int owner = enrol("0000000000000001");
    ASSERT_EQ(owner, 20001);
    enum Kind { Lookup, GuestLookup, Colour };
    struct Step {
        const char* label;
        std::int64_t at;
        std::uint32_t client;
        Kind kind;
        int red;  // of the colour posted
        int status;
        std::uint32_t colourAfter;
    } steps[] = {
        {"a stranger before any login", 0, kStranger, Colour, 9, 403, 0},
        {"the owner logs in", 1000, kOwner, Lookup, 0, 200, 0},
        {"the owner sets its colour", 2000, kOwner, Colour, 1, 200, 1},
        {"the stranger logs in as the guest", 3000, kStranger, GuestLookup, 0, 200, 1},
        {"the guest's address is not the owner's", 4000, kStranger, Colour, 9, 403, 1},
        {"the owner a day after its login", 1000 + kDay, kOwner, Colour, 2, 200, 2},
        {"the owner past the admission time", 1001 + kDay, kOwner, Colour, 3, 403, 2},
        {"the owner logs in again", 2000 + kDay, kOwner, Lookup, 0, 200, 2},
        {"and may change it again", 3000 + kDay, kOwner, Colour, 4, 200, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        const HttpResponse reply =
            s.kind == Colour      ? exchange(post("/users/params.php", colourRecord(s.red, 0, 0, owner), s.client), s.at)
            : s.kind == GuestLookup ? exchange(lookup("9999999999999999", s.client), s.at)
                                    : exchange(lookup("0000000000000001", s.client), s.at);
        EXPECT_EQ(reply.status, s.status) << reply.body;
        EXPECT_EQ(colourOf(owner), s.colourAfter);
    }
    const std::vector<std::pair<std::uint32_t, int>> told = {{kOwner, owner}, {kStranger, kGuestAccountNumber}, {kOwner, owner}};
    EXPECT_EQ(logins, told) << "each login is told, the guest's too";
}

TEST_P(Routing, RefusedAccountsLogNobodyIn)
{
    const int owner = enrol("0000000000000001");
    ASSERT_TRUE(store.setStatus(owner, 230).done);
    EXPECT_EQ(exchange(lookup("0000000000000001", kOwner), 0).status, 200);
    EXPECT_TRUE(logins.empty());
    EXPECT_EQ(exchange(post("/users/params.php", colourRecord(1, 2, 3, owner), kOwner), 0).status, 403);
}

TEST_P(Routing, SharedPicturesNeedALoginAndComeOnePerTenSeconds)
{
    const std::string red = png(8, 8, Qt::red);
    const std::string blue = png(8, 8, Qt::blue);
    const std::string garbage(3000, 'x');
    ASSERT_TRUE(store.setSharedPicture(5, {garbage.begin(), garbage.end()}, "old.bin").done);
    std::vector<std::uint8_t> shortRecord = uploadRecord(red, 3);
    shortRecord.pop_back();
    struct Step {
        const char* label;
        std::int64_t at;
        bool login;  // a lookup first
        std::vector<std::uint8_t> record;
        int status;
    } steps[] = {
        {"no login from this address", 0, false, uploadRecord(red, 3), 403},
        {"after a login", 1000, true, uploadRecord(red, 3), 200},
        {"a second one within 10 s", 5000, false, uploadRecord(blue, 3), 429},
        {"10 s later", 11000, false, uploadRecord(blue, 3), 200},
        {"not a picture", 21000, false, uploadRecord(garbage, 4), 415},
        {"a short record", 31000, false, shortRecord, 400},
        // The channel's own bytes again: known before any decoding, so taken as they are.
        {"the current picture again", 41000, false, uploadRecord(garbage, 5), 200},
    };
    for (Step& s : steps) {
        SCOPED_TRACE(s.label);
        if (s.login)
            exchange(lookup("9999999999999999", kOwner), s.at);
        const HttpResponse reply = exchange(post("/echange/pc_img_share_post.php", std::move(s.record), kOwner), s.at);
        EXPECT_EQ(reply.status, s.status) << reply.body;
    }
    const auto shared = store.sharedPicture(3);
    ASSERT_TRUE(shared);
    EXPECT_EQ(std::string(shared->data.begin(), shared->data.end()), blue);
    EXPECT_FALSE(store.sharedPicture(4)) << "nothing stored on a refusal";
}

TEST_P(Routing, ScreeningRefusesBeforeAnyBodyIsRead)
{
    struct Case {
        const char* label;
        const char* method;
        const char* path;
        NamedValues headers;
        int status;            // 0: let in
        std::size_t bodyLimit;  // with a refusal: 0 to close at once, else its body is read first
    } cases[] = {
        {"a gzip body", "POST", "/echange/pc_img_share_post.php", {{"Content-Encoding", "gzip"}}, 415, 0},
        {"any coding but identity", "POST", "/users/params.php", {{"content-encoding", " Deflate "}}, 415, 0},
        {"identity", "POST", "/users/params.php", {{"Content-Encoding", "identity"}}, 0, kColourBodyLimit},
        {"a compressed transfer coding", "POST", "/inscription", {{"Transfer-Encoding", "gzip, chunked"}}, 501, 0},
        {"chunked and a length, which lies", "POST", "/inscription", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "1"}},
         400, 0},
        {"chunked within the record's limit", "POST", "/echange/pc_img_share_post.php", {{"Transfer-Encoding", "chunked"}}, 0,
         kUploadRecordBytes},
        {"declared past the record", "POST", "/echange/pc_img_share_post.php", {{"Content-Length", "10000269"}}, 413, 0},
        {"declared record", "POST", "/echange/pc_img_share_post.php", {{"Content-Length", "10000268"}}, 0, kUploadRecordBytes},
        {"a huge declared length", "POST", "/users/params.php", {{"Content-Length", "99999999999999999999"}}, 413, 0},
        {"a length that is not a number", "POST", "/users/params.php", {{"Content-Length", "-1"}}, 413, 0},
        {"a body on a GET", "GET", "/", {{"Content-Length", "1"}}, 413, 0},
        {"a page", "GET", "/", {}, 0, 0},
        {"unknown path", "GET", "/etc/passwd", {}, 404, 0},
        {"a post where only GET is served", "POST", "/", {}, 404, 0},
        {"a picture path with a climb", "GET", "/usb/../usb_red.png", {}, 404, 0},
        {"a picture from an address never logged in", "POST", "/echange/pc_img_share_post.php",
         {{"Content-Length", "10000268"}, {"X-Stranger", "1"}}, 403, kUploadRecordBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AccessRules fresh;  // each case with its own budgets
        fresh.recordLogin(kOwner, kGuestAccountNumber, 0);
        RouteContext own{store, fresh, EnrolMode::Open, nullptr};
        const std::uint32_t client = findHeader({{}, {}, {}, c.headers, {}, 0}, "X-Stranger") ? kStranger : kOwner;
        const Screening screening = screenRequest({c.method, c.path, {}, c.headers, {}, client}, own, 0);
        EXPECT_EQ(screening.refusal ? screening.refusal->status : 0, c.status);
        EXPECT_EQ(screening.bodyLimit, c.bodyLimit);
    }
}

TEST_P(Routing, LookupsAndFormsAreCountedPerAddress)
{
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(exchange(lookup("9999999999999999", kOwner), 0).status, 200) << i;
    EXPECT_EQ(exchange(lookup("9999999999999999", kOwner), 0).status, 429);
    EXPECT_EQ(exchange(lookup("9999999999999999", kStranger), 0).status, 200) << "another address has its own count";
    EXPECT_EQ(exchange(lookup("9999999999999999", kOwner), 500).status, 200) << "two a second come back";
    EXPECT_EQ(logins.size(), 122u) << "refused lookups log nobody in";

    const NamedValues type = {{"Content-Type", "multipart/form-data; boundary=XyZ"}};
    for (int i = 0; i < 10; ++i) {
        const std::string machine = "00000000000001" + std::to_string(10 + i);
        const auto body = bytesOf(form({{"machine_id", machine}, {"name", "Form"}}));
        ASSERT_EQ(exchange(post("/inscription", body, kOwner, type), 0).status, 200) << i;
    }
    const auto eleventh = bytesOf(form({{"machine_id", "0000000000000199"}, {"name", "Form"}}));
    EXPECT_EQ(exchange(post("/inscription", eleventh, kOwner, type), 0).status, 429);
    EXPECT_EQ(exchange(post("/inscription", eleventh, kOwner, type), 360'000).status, 200) << "ten an hour";
}

TEST_P(Routing, EnrolmentWaitsForApprovalAndRefusesAKnownMachineBeforeItsPicture)
{
    context.enrol = EnrolMode::Approve;
    const NamedValues type = {{"Content-Type", "multipart/form-data; boundary=\"XyZ\""}};
    const auto request = bytesOf(form({{"machine_id", "1234567890123456"}, {"name", "Zoé"}, {"city", "Nîmes"}}));
    const HttpResponse pending = exchange(post("/inscription", request, kOwner, type), 0);
    EXPECT_EQ(pending.status, 200) << pending.body;
    EXPECT_NE(pending.body.find("attend la validation"), std::string::npos);
    EXPECT_FALSE(store.accountByMachine("1234567890123456")) << "no account before the operator says so";

    const HttpResponse waiting = exchange(lookup("1234567890123456", kOwner), 0);
    const LookupReply reply = parseLookupReply(bytesOf(waiting.body));
    EXPECT_EQ(reply.number, kGuestAccountNumber);
    EXPECT_EQ(joinLookupLines(reply), "Inscription en attente\nde validation.");

    // Known (or waiting) machines are refused before their picture is decoded: this one is no picture.
    const auto again = bytesOf(form({{"machine_id", "1234567890123456"}, {"name", "Autre"}, {"picture", "not a picture"}}));
    EXPECT_EQ(exchange(post("/inscription", again, kOwner, type), 0).status, 409);

    EXPECT_EQ(approveEnrolment(store, "1234567890123456").number, 20001);
    EXPECT_TRUE(store.pendingEnrolments()->empty());
    EXPECT_EQ(parseLookupReply(bytesOf(exchange(lookup("1234567890123456", kOwner), 0).body)).number, 20001);
    EXPECT_TRUE(store.picture(20001)) << "a drawn portrait";
    EXPECT_EQ(exchange(post("/inscription", again, kOwner, type), 0).status, 409);
    EXPECT_EQ(approveEnrolment(store, "1234567890123456").number, 0) << "nothing waits any more";
}

INSTANTIATE_TEST_SUITE_P(Engines, Routing, ::testing::Values(testing::Engine::Sqlite, testing::Engine::Postgres),
                         testing::engineName);

TEST(FormData, PartsAndBoundaries)
{
    struct Case {
        const char* label;
        const char* contentType;
        std::string body;
        bool parsed;
        const char* name;  // the field "name" when parsed
    } cases[] = {
        {"plain", "multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nZoé\r\n--b--\r\n",
         true, "Zoé"},
        {"quoted boundary, upper case type", "Multipart/Form-Data; boundary=\"b c\"",
         "--b c\r\nContent-Disposition: form-data; name=name\r\n\r\nA\r\n--b c--", true, "A"},
        {"preamble and a file part", "multipart/form-data; boundary=b",
         "ignored\r\n--b\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"a;b.png\"\r\nContent-Type: "
         "image/png\r\n\r\n\x89PNG\r\n--b\r\ncontent-disposition: form-data; name=\"name\"\r\n\r\nB\r\n--b--",
         true, "B"},
        {"a value holding the boundary's text", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nx--b y\r\n--b--", true, "x--b y"},
        {"a repeated name keeps its first part", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n1\r\n--b\r\nContent-Disposition: form-data; "
         "name=\"name\"\r\n\r\n2\r\n--b--",
         true, "1"},
        {"no closing delimiter", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nA", false, ""},
        {"headers never end", "multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"name\"",
         false, ""},
        {"unterminated quote", "multipart/form-data; boundary=\"b", "--b--", false, ""},
        {"not a form", "application/octet-stream", "--b--", false, ""},
        {"no boundary", "multipart/form-data", "--b--", false, ""},
        {"empty body", "multipart/form-data; boundary=b", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto boundary = formBoundary(c.contentType);
        const auto fields = boundary ? parseFormData(c.body, *boundary) : std::nullopt;
        ASSERT_EQ(fields.has_value(), c.parsed);
        if (fields) {
            EXPECT_EQ(formField(*fields, "name"), c.name);
        }
    }
}

TEST(AccessRulesTables, RememberBoundedAddressesAndAccounts)
{
    AccessRules rules({}, 2);
    rules.recordLogin(1, 20001, 0);
    rules.recordLogin(2, 20002, 0);
    rules.recordLogin(1, 20001, 1);  // 1 logged in again since 2 did
    rules.recordLogin(3, 20003, 2);
    EXPECT_TRUE(rules.loggedInAs(1, 20001, 2));
    EXPECT_FALSE(rules.loggedIn(2, 2)) << "the address whose last login is oldest is forgotten";
    EXPECT_TRUE(rules.loggedInAs(3, 20003, 2));

    for (int account = 1; account <= 17; ++account)
        rules.recordLogin(4, account, account);
    EXPECT_FALSE(rules.loggedInAs(4, 1, 20)) << "the oldest of 17 accounts at one address goes";
    EXPECT_TRUE(rules.loggedInAs(4, 2, 20));
    EXPECT_TRUE(rules.loggedInAs(4, 17, 20));
}

TEST(Ipv4Text, ParsesOnlyDottedQuads)
{
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001}, {"255.255.255.255", true, 0xFFFFFFFF}, {"0.0.0.0", true, 0},
        {"256.0.0.1", false, 0},          {"1.2.3", false, 0},                   {"1.2.3.4.5", false, 0},
        {"1.2.3.4 ", false, 0},           {"01234.1.1.1", false, 0},             {"", false, 0},
        {"::1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t value = 0;
        EXPECT_EQ(parseIpv4(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(formatIpv4(value), c.text);
        }
    }
}

}  // namespace
}  // namespace tamovox::web
