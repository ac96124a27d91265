// deploy/nginx-site.conf, as Debian's nginx includes a site, in front of two web server instances
// sharing one data folder: the client's own address reaches the instances (its login is told and
// owns its colour), the upload record passes whole, and a larger body stops at nginx. nginx runs
// with a main configuration of the test's own, never the distribution's.
#include "https_request.h"
#include "site_text.h"
#include "voice_control_standin.h"
#include "web_server_process.h"

#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace {

using namespace tamovox::testing;

// The test asserts that this binary is executable before it starts anything else.
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr int kNginxPort = 8443;

// For the 43-byte GIF the record is 10'000'268 bytes long. The file sits at offset 0 and zeros
// follow it. "x.gif" sits at 10'000'000. Three int32 values (43, 5, channel) sit at 10'000'256 in
// host byte order and end exactly at the record's end.
std::string uploadRecord(const std::string& file, int channel)
{
    std::string record(10'000'268, '\0');
    std::memcpy(record.data(), file.data(), file.size());
    std::memcpy(record.data() + 10'000'000, "x.gif", 5);
    const std::int32_t fields[3] = {static_cast<std::int32_t>(file.size()), 5, channel};
    std::memcpy(record.data() + 10'000'256, fields, sizeof fields);
    return record;
}

TEST(BehindNginx, TheClientAddressReachesTheInstancesAndBodiesStayBounded)
{
    ASSERT_EQ(access(kNginx, X_OK), 0) << "nginx is installed by tools/deps.sh";
    QTemporaryDir folder;
    VoiceControlStandIn voice(folder.filePath("voice.ctl").toStdString());
    ASSERT_TRUE(voice.bound());

    const std::vector<std::string> behindProxy = {"--trusted-proxy", "127.0.0.1", "--voice-control", voice.path()};
    WebServerProcess first(TAMOVOX_WEB_SERVER_BINARY, behindProxy);
    ASSERT_TRUE(first.started()) << first.log().toStdString();
    std::vector<std::string> shared = behindProxy;
    shared.insert(shared.end(), {"--data", first.dataDir().toStdString()});
    WebServerProcess second(TAMOVOX_WEB_SERVER_BINARY, shared);
    ASSERT_TRUE(second.started()) << second.log().toStdString();
    // 20001 is the login number that the lookup reply and the voice control line must show later.
    ASSERT_EQ(first.enrol("0000000305441741", "René"), 20001);

    // Three separate loopback addresses: nginx listens on site, and client and stranger are the
    // source addresses that tell the login's owner apart from another machine.
    LoopbackAddress site(std::vector<int>{});
    LoopbackAddress client(std::vector<int>{});
    LoopbackAddress stranger(std::vector<int>{});
    ASSERT_FALSE(site.text().empty() || client.text().empty() || stranger.text().empty());
    const std::string cert = first.caFile().toStdString();
    const std::string key = first.dataDir().toStdString() + "/key.pem";
    bool found = false;
    // found reports whether the replaced strings were present. The IPv6 listen line is dropped,
    // log paths become relative to the prefix, and the upstream gets both instances' ports.
    const std::string siteConfig =
        replaced(readFile(TAMOVOX_NGINX_SITE),
                 {{"listen 443 ssl", "listen " + site.text() + ":" + std::to_string(kNginxPort) + " ssl"},
                  {"listen [::]:443 ssl;", ""},
                  {"/etc/letsencrypt/live/vox.example.org/fullchain.pem", cert},
                  {"/etc/letsencrypt/live/vox.example.org/privkey.pem", key},
                  {"/var/lib/tamovox-web-server/cert.pem", cert},
                  {"/var/log/nginx/", ""},
                  {"server 127.0.0.1:8443;", "server 127.0.0.1:" + std::to_string(first.port()) + "; server 127.0.0.1:" +
                                                 std::to_string(second.port()) + ";"}},
                 found);
    ASSERT_TRUE(found) << "deploy/nginx-site.conf still has the values this test replaces";
    // What Debian's nginx.conf gives a site, with every path under the test's folder.
    const std::string config = "pid nginx.pid;\nerror_log error.log warn;\nevents { worker_connections 1024; }\n"
                               "http {\n  access_log access.log;\n  client_body_temp_path body;\n  proxy_temp_path proxy;\n"
                               "  fastcgi_temp_path fastcgi;\n  uwsgi_temp_path uwsgi;\n  scgi_temp_path scgi;\n"
                               "  include site.conf;\n}\n";
    // nginx's workers drop to an unprivileged user: they write temporary bodies under the prefix.
    const std::string prefix = folder.path().toStdString();
    ASSERT_EQ(chmod(prefix.c_str(), 0755), 0);
    std::ofstream(prefix + "/nginx.conf") << config;
    std::ofstream(prefix + "/site.conf") << siteConfig;
    const std::string log = prefix + "/nginx.out";
    // -p makes every relative path in the configuration resolve inside the test folder. "daemon
    // off;" keeps nginx as this child, so alive and stop follow the real server.
    Child nginx = spawnProgram({kNginx, "-p", prefix, "-e", "error.log", "-c", prefix + "/nginx.conf", "-g", "daemon off;"},
                               {}, log);
    const auto through = [&](const std::string& path, const std::string* body, const std::string& from) {
        HttpsCall call("https://localhost:" + std::to_string(kNginxPort) + path, cert);
        // Maps localhost on the nginx port to the site address, and from picks the client's source
        // address.
        call.resolve = "localhost:" + std::to_string(kNginxPort) + ":" + site.text();
        call.sourceAddress = from;
        call.body = body;
        if (body)
            call.headers.push_back("Content-Type: multipart/form-data");
        return httpsRequest(call);
    };
    // Polls until nginx answers 200 or exits. The next assertion tells these two outcomes apart.
    ASSERT_TRUE(waitUntil([&] { return through("/installer.php", nullptr, client.text()).status == 200 || !alive(nginx); }, 20000))
        << readFile(log) << readFile(prefix + "/error.log");
    ASSERT_TRUE(alive(nginx)) << readFile(log) << readFile(prefix + "/error.log");

    const HttpsReply login = through(lookupPath("0000000305441741"), nullptr, client.text());
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.body.substr(34, 5), "20001");
    EXPECT_EQ(voice.nextFreshLine(), "login " + client.text() + " 20001\n") << "the client's own address, not nginx's";

    const std::string blue = std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\xFF\0\0\0\x21\x4E\0\0", 20);
    // The same parameters record is refused from stranger's address and accepted from the client's
    // address.
    EXPECT_EQ(through("/users/params.php", &blue, stranger.text()).status, 403);
    EXPECT_EQ(through("/users/params.php", &blue, client.text()).status, 200);
    EXPECT_NE(through("/users/20001/params.xml", nullptr, stranger.text()).body.find("<BACKGROUND>FF0000</BACKGROUND>"),
              std::string::npos) << "both instances read the one data folder";

    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                          "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                          43);
    const std::string record = uploadRecord(gif, 4);
    // The full 10'000'268-byte record passes through nginx. F=4 then fetches the picture stored on
    // channel 4, and the reply must hold exactly the same bytes.
    EXPECT_EQ(through("/echange/pc_img_share_post.php", &record, client.text()).status, 200);
    EXPECT_EQ(through("/echange/pc_img_share_get.php?F=4&N=1", nullptr, stranger.text()).body, gif);
    const std::string larger = record + "x";
    // One byte over the record's size must be refused with 413 by nginx, before any instance sees
    // it.
    EXPECT_EQ(through("/echange/pc_img_share_post.php", &larger, client.text()).status, 413) << "stopped at nginx";

    // stop must return exit status 0; if it does not, nginx's error log is shown.
    EXPECT_EQ(stop(nginx), 0) << readFile(prefix + "/error.log");
}

}  // namespace
