// The web server's pages in a real browser, as a person enrolling a PC meets them: the form filled
// and sent with a picture shows the waiting page, a picture that is too large or not a picture
// gets its French message, and no page leaves an error in the browser's console.
#include "web_server_process.h"
#include "webdriver.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <fstream>

namespace {

using namespace tamovox::testing;

class Pages : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = BrowserSession::missingPrerequisite(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        browser = std::make_unique<BrowserSession>();
        ASSERT_TRUE(browser->why().empty()) << browser->why() << "\n" << browser->driverLog();
    }
    std::string url(const std::string& path) const { return server.url().toStdString() + path; }
    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string portrait()
    {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(30, 90, 160));
        const std::string path = folder.filePath("portrait.png").toStdString();
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
    }
    // Fills the home page's form for machine and sends it with that picture.
    void enrol(const std::string& machine, const std::string& picture)
    {
        ASSERT_TRUE(browser->open(url("/"))) << browser->why();
        for (const auto& [field, text] : {std::pair<std::string, std::string>{"#machine_id", machine},
                                          {"#name", "René des Ondes"}, {"#city", "Brest"}, {"#picture", picture}}) {
            const std::string element = browser->find(field);
            ASSERT_FALSE(element.empty()) << field << ": " << browser->why();
            ASSERT_TRUE(browser->type(element, text)) << field << ": " << browser->why();
        }
        ASSERT_TRUE(browser->click(browser->find("button[type=submit]"))) << browser->why();
    }

    WebServerProcess server{TAMOVOX_WEB_SERVER_BINARY};
    QTemporaryDir folder;
    std::unique_ptr<BrowserSession> browser;
};

TEST_F(Pages, EnrolmentWithAPictureShowsTheWaitingPage)
{
    ASSERT_NO_FATAL_FAILURE(enrol("0000000305441741", portrait()));
    ASSERT_TRUE(browser->waitForTitle("Tamo-Vox - Inscription reçue")) << browser->title() << "\n" << browser->pageSource();
    EXPECT_NE(browser->pageSource().find("attend la validation"), std::string::npos) << browser->pageSource();
    EXPECT_EQ(browser->consoleErrors(), std::vector<std::string>{});
    EXPECT_EQ(server.approve("0000000305441741"), 20001) << "the enrolment waits, picture and all";
}

TEST_F(Pages, APictureThatIsTooLargeOrNotAPictureGetsItsFrenchMessage)
{
    QImage wide(4100, 8, QImage::Format_RGB32);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(folder.filePath("wide.png")));
    struct Case {
        const char* name;
        std::string picture;
        const char* message;
        const char* title;  // the server's refusal, or the form itself when the page refuses it first
    } cases[] = {
        {"not a picture", file("notes.png", "Ceci n'est pas une image.\n"), "La photo doit être une image PNG ou JPEG",
         "Tamo-Vox - Inscription refusée"},
        {"too wide", folder.filePath("wide.png").toStdString(), "au plus 4096 x 4096 pixels", "Tamo-Vox - Inscription refusée"},
        {"over 8 MB", file("big.jpg", "\xFF\xD8\xFF\xE0" + std::string(9'000'000, 'x')),
         "Photo trop volumineuse : elle pèse 9,0 Mo, et 8 Mo au plus sont acceptés.", "Tamo-Vox - Inscription"},
    };
    int machine = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(enrol("000000030544174" + std::to_string(machine++), c.picture));
        EXPECT_TRUE(waitUntil([&] { return browser->pageSource().find(c.message) != std::string::npos; }, 30000))
            << browser->pageSource();
        EXPECT_EQ(browser->title(), c.title);
        // The browser notes the refusal's status, and nothing else may go wrong.
        for (const std::string& error : browser->consoleErrors())
            EXPECT_NE(error.find("/inscription - Failed to load resource: the server responded with a status of 400"),
                      std::string::npos)
                << error;
    }
    EXPECT_EQ(server.run({"approve", "--data", server.dataDir()}).toStdString(), "") << "nothing waits";
}

TEST_F(Pages, EveryPageLoadsWithoutAnErrorInTheConsole)
{
    struct Case {
        const char* path;
        const char* title;
    } cases[] = {
        {"/", "Tamo-Vox - Inscription"},
        {"/installer.php", "Tamo-Vox - Installer"},
        {"/FR-Tamo-Vox.php", "Tamo-Vox - Documentation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(browser->open(url(c.path))) << browser->why();
        EXPECT_EQ(browser->title(), c.title);
        // The browser notes the refusal's status, and nothing else may go wrong.
        for (const std::string& error : browser->consoleErrors())
            EXPECT_NE(error.find("/inscription - Failed to load resource: the server responded with a status of 400"),
                      std::string::npos)
                << error;
    }
}

}  // namespace
