/*
 * Drives a headless chromium through chromedriver's WebDriver HTTP interface for tests. The
 * constructor checks that both programs are installed, starts chromedriver on a loopback port (up
 * to five attempts), then posts a new-session request whose capabilities name the chromium binary
 * and its flags. The session id it gets back goes into the URL of each later command. Every page
 * action goes through command(), which sends JSON with libcurl via exchange() and keeps the
 * reply's "value"; any reply other than 200 is recorded in why_. The destructor deletes the
 * session before stopping the driver.
 */
#include "webdriver.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamovox::testing {

namespace {

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kChromedriver = "/usr/bin/chromedriver";
// The W3C name of an element reference in replies.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A port nothing listens on now; the driver may still lose it to someone else, and is then retried.
int freePort()
{
    // Binding to port 0 lets the system pick a free port, which getsockname reads back. The socket
    // is closed right away, so the port is only free, not reserved. The result is 0 when any step
    // fails.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// The libcurl write callback appends each chunk of the body to the std::string passed as
// WRITEDATA. It reports the whole chunk as taken, because a smaller count makes libcurl abort the
// transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* into)
{
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// One HTTP exchange with the driver: the reply's body, empty on a transport failure.
std::string exchange(const char* method, const std::string& url, const std::string& body, long& status)
{
    std::string reply;
    CURL* curl = curl_easy_init();
    if (!curl)
        return reply;
    // Every request is labelled as JSON, but only POST carries a body; GET and DELETE go out
    // empty.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (std::string(method) == "POST")
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);  // a browser start on a busy machine
    // status is -1 when the transfer itself fails and the HTTP code otherwise, so callers can tell
    // a dead driver from an error reply.
    status = curl_easy_perform(curl) == CURLE_OK ? 0 : -1;
    if (status == 0)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

}  // namespace

std::string BrowserSession::missingPrerequisite()
{
    for (const char* program : {kChromium, kChromedriver})
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (tools/deps.sh: chromium chromium-driver)";
    return {};
}

BrowserSession::BrowserSession()
{
    if (why_ = missingPrerequisite(); !why_.empty())
        return;
    // Each try uses a fresh port and the loop stops once a driver answers. A driver that lost its
    // port to another program dies or never answers /status, and it is stopped before the next
    // try.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int port = freePort();
        driver_ = spawnProgram({kChromedriver, "--port=" + std::to_string(port), "--allowed-ips=127.0.0.1",
                                "--log-path=" + folder_.filePath("chromedriver.log").toStdString()},
                               {}, folder_.filePath("chromedriver.out").toStdString());
        long status = 0;
        const bool ready = waitUntil(
            [&] {
                // Polls /status until it answers 200 or the driver has exited, for up to 30000 ms.
                exchange("GET", "http://127.0.0.1:" + std::to_string(port) + "/status", {}, status);
                return status == 200 || !alive(driver_);
            },
            30000);
        if (ready && status == 200)
            port_ = port;
        else
            stop(driver_);
    }
    if (port_ == 0) {
        // After five failed tries, the driver's own output is kept as the reason.
        why_ = "chromedriver did not start: " + readFile(folder_.filePath("chromedriver.out").toStdString());
        return;
    }
    // The flags that let chromium run headless as root on a machine without a network or a GPU.
    QJsonArray arguments = {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                            "--disable-quic", "--no-first-run", "--disable-background-networking",
                            "--disable-component-update", "--disable-sync",
                            QString::fromStdString("--user-data-dir=" + folder_.filePath("profile").toStdString())};
    const QJsonObject chrome{{"binary", kChromium}, {"args", arguments}};
    const QJsonObject always{{"browserName", "chrome"},
                             {"acceptInsecureCerts", true},  // the server's self-signed certificate
                             {"goog:chromeOptions", chrome},
                             {"goog:loggingPrefs", QJsonObject{{"browser", "ALL"}}}};
    // The new-session request goes to /session itself. When it fails, command() has already set
    // why_, so the generic message below is only a fallback.
    const QJsonValue created = command("POST", "/session", {{"capabilities", QJsonObject{{"alwaysMatch", always}}}});
    session_ = created.toObject().value("sessionId").toString().toStdString();
    if (session_.empty() && why_.empty())
        why_ = "no browser session";
}

BrowserSession::~BrowserSession()
{
    // The path is empty, so the URL is /session/<id>; deleting it closes the browser before its
    // driver is stopped.
    if (!session_.empty())
        command("DELETE", "");
    stop(driver_);
}

QJsonValue BrowserSession::command(const char* method, const std::string& path, const QJsonObject& body)
{
    if (port_ == 0)
        return {};
    const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/session";
    // /session alone creates a session, and every other path goes after the session id, e.g.
    // "/title" becomes /session/<id>/title.
    const std::string url = path == "/session" ? base : base + "/" + session_ + path;
    long status = 0;
    const std::string reply = exchange(method, url, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), status);
    const QJsonValue value = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object().value("value");
    // Any status other than 200, including -1 for a transport failure, discards the value. why_
    // keeps the method, path, status and raw reply for the test to print.
    if (status != 200) {
        why_ = std::string(method) + " " + path + ": " + std::to_string(status) + " " + reply;
        return {};
    }
    return value;
}

bool BrowserSession::open(const std::string& url)
{
    return !command("POST", "/url", {{"url", QString::fromStdString(url)}}).isUndefined();
}

std::string BrowserSession::title() { return command("GET", "/title").toString().toStdString(); }

std::string BrowserSession::pageSource() { return command("GET", "/source").toString().toStdString(); }

std::string BrowserSession::find(const std::string& selector)
{
    const QJsonValue found = command("POST", "/element", {{"using", "css selector"}, {"value", QString::fromStdString(selector)}});
    // An element reference is an object keyed by the W3C element name; the id is empty when the
    // reply holds none.
    return found.toObject().value(kElementKey).toString().toStdString();
}

bool BrowserSession::type(const std::string& element, const std::string& text)
{
    return !command("POST", "/element/" + element + "/value", {{"text", QString::fromStdString(text)}}).isUndefined();
}

bool BrowserSession::click(const std::string& element)
{
    return !command("POST", "/element/" + element + "/click").isUndefined();
}

bool BrowserSession::waitForTitle(const std::string& wanted)
{
    // Polls title() until it matches, for up to 30000 ms.
    return waitUntil([&] { return title() == wanted; }, 30000, 100);
}

std::vector<std::string> BrowserSession::consoleErrors()
{
    std::vector<std::string> errors;
    // Reads the driver's browser log, which the session requested at level ALL, and keeps only
    // SEVERE messages.
    for (const QJsonValue entry : command("POST", "/se/log", {{"type", "browser"}}).toArray())
        if (entry.toObject().value("level").toString() == "SEVERE")
            errors.push_back(entry.toObject().value("message").toString().toStdString());
    return errors;
}

}  // namespace tamovox::testing
