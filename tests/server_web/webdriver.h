// A real headless browser for tests: Debian's chromium driven by its chromedriver over the
// WebDriver protocol (JSON over HTTP on a loopback port of the test's own). The browser's profile
// lives in a folder of the session's own; the driver and the browser are stopped with the session,
// or by the test support's watchdog when the test dies.
#pragma once

#include "tests/support/processes.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace tamovox::testing {

class BrowserSession {
public:
    BrowserSession();  // check why() before use: empty when the browser is up
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    // Empty when chromium and chromedriver are installed, else what is missing.
    static std::string missingPrerequisite();

    const std::string& why() const { return why_; }

    bool open(const std::string& url);
    std::string title();
    std::string pageSource();
    // The element that the CSS selector finds first; empty when none.
    std::string find(const std::string& selector);
    bool type(const std::string& element, const std::string& text);  // a file input takes a path
    bool click(const std::string& element);
    // Waits until the page's title is this one (a form's answer has loaded); false after 30 s.
    bool waitForTitle(const std::string& wanted);
    // The browser console's messages at level SEVERE (errors) since the last call.
    std::vector<std::string> consoleErrors();

    std::string driverLog() const { return readFile(folder_.filePath("chromedriver.log").toStdString()); }

private:
    // One WebDriver command: the reply's "value", or an undefined value (why_ says why).
    QJsonValue command(const char* method, const std::string& path, const QJsonObject& body = {});

    QTemporaryDir folder_;
    Child driver_;
    int port_ = 0;
    std::string session_;
    std::string why_;
};

}  // namespace tamovox::testing
