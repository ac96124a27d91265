// The exchange canvas against the real web server: its menu, the file dialog answered as a user
// would, the upload, the channel's picture fitted into the window, its scroll ranges, and the
// window's opening and closing.
#include "tests/server_web/web_server_process.h"
#include "tests/web/window_test_support.h"

#include "client/core/config.h"
#include "client/core/shared_state.h"
#include "client/mainwindow/canvas_layout.h"
#include "client/mainwindow/canvas_window.h"
#include "client/mainwindow/main_window.h"
#include "client/mainwindow/window_toggles.h"
#include "client/web/account_fetch.h"
#include "server/web/store_sqlite.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tamovox {
namespace {

using testing::WebServerProcess;
using testing::drainWebWorker;
using testing::processEventsUntil;

constexpr const char* kMachineId = "0000000305441771";
constexpr int kChannel = 3;

QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Answers the next modal window once it shows: a file dialog gets path chosen (cancelled when
// empty) by typing it into the file name field, a message box has its caption and text noted and
// is closed.
void answerNextModal(const QString& path, QString* boxSeen = nullptr)
{
    auto* poll = new QTimer;
    auto answered = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, [poll, path, boxSeen, answered] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            *answered = true;
            if (path.isEmpty()) {
                dialog->reject();
            } else if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                name->setText(path);
                static_cast<QDialog*>(dialog)->accept();  // public there; the file checks still run
            }
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && boxSeen) {
            *boxSeen = box->windowTitle() + " | " + box->text();
            box->accept();
            *answered = true;
        }
        if (*answered) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

class CanvasWindowTest : public ::testing::Test {
protected:
    WebServerProcess server{TAMOVOX_WEB_SERVER_BINARY};
    QTemporaryDir files;
    MainWindow* main = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        ASSERT_GT(server.enrol(kMachineId, "Echange"), 0) << server.lastError().toStdString();
        setenv("TAMOVOX_WEB_URL", server.url().toUtf8().constData(), 1);
        setenv("TAMOVOX_CA_FILE", server.caFile().toUtf8().constData(), 1);
        setenv("TAMOVOX_UNATTENDED", "10", 1);  // a box nobody answers closes itself
        reloadConfig();
        // Logged in first, as start-up does: the server takes pictures from known PCs.
        std::snprintf(shared().identity.machineId, sizeof shared().identity.machineId, "%s", kMachineId);
        const AccountFetch login =
            fetchAccount(0, FetchKind::Lookup, shared().identity.machineId, shared().identity.clientVersion);
        ASSERT_TRUE(login.http.hasBody());
        main = mainWindow() ? mainWindow() : createMainWindow();
        main->show();
    }

    void TearDown() override
    {
        QPointer<QWidget> window = shared().windows.canvasWindow;
        if (window)
            window->close();
        EXPECT_TRUE(processEventsUntil([&] { return window.isNull(); }));
        EXPECT_TRUE(drainWebWorker());
    }

    // The picture as the window shows it, with the area's own background colour.
    QImage shown(CanvasWindow* window) { return window->area()->grab().toImage(); }

    bool setServerPicture(const QImage& picture)
    {
        const QString path = files.filePath("behind.png");
        if (!picture.save(path))
            return false;
        std::ifstream in(path.toStdString(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        web::SqliteStore store;
        return store.open(server.dataDir().toStdString()).empty() && store.setSharedPicture(kChannel, bytes, "behind.png").done;
    }
};

TEST_F(CanvasWindowTest, ShowsTheChannelsPictureAndSendsOne)
{
    shared().channel.channelPort = kFirstChannelPort + kChannel;
    toggleCanvasWindow();
    CanvasWindow* window = canvasWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Tamo-Vox Echange et Partage");
    const QRect mainFrame = main->frameGeometry();
    EXPECT_EQ(window->pos(), QPoint(mainFrame.x() - 200, mainFrame.y() + 50));
    EXPECT_EQ(window->size(), QSize(600, 600));
    ASSERT_EQ(window->menuBar()->actions().size(), 1);
    EXPECT_EQ(window->menuBar()->actions()[0]->text(), "Fichier");
    QAction* refresh = testing::menuItem(window, "Actualiser");
    QAction* send = testing::menuItem(window, "Envoyer");
    ASSERT_TRUE(refresh && send);

    // Nothing on the server yet: the first paint asks, and the area stays empty.
    const QColor background = window->area()->palette().color(QPalette::Window);
    QImage seen = shown(window);
    EXPECT_EQ(shared().web.sharedImageFetched, 1);
    ASSERT_TRUE(drainWebWorker());
    seen = shown(window);
    EXPECT_EQ(seen.pixelColor(seen.width() / 2, seen.height() / 2), background);
    EXPECT_TRUE(shared().web.sharedImage.isNull());
    EXPECT_FALSE(window->horizontalRange()->isVisible()) << "no picture, no scroll bar";
    EXPECT_FALSE(window->verticalRange()->isVisible());

    // Someone else's picture arrives on the server; "Envoyer" with the dialog cancelled still
    // fetches again and shows it fitted: 1200 x 300, wider than the window, lower than it.
    ASSERT_TRUE(setServerPicture(filled(1200, 300, QColor(255, 0, 0))));
    answerNextModal({});
    send->trigger();
    ASSERT_TRUE(processEventsUntil([&] {
        seen = shown(window);
        return seen.pixelColor(seen.width() / 2, seen.height() / 2) == QColor(255, 0, 0);
    })) << "the picture never showed after a cancelled dialog";
    Rect fit = fitPicture(1200, 300, seen.width(), seen.height());
    EXPECT_EQ(fit.width(), seen.width());
    EXPECT_EQ(seen.pixelColor(fit.left + 2, fit.top + 2), QColor(255, 0, 0));
    EXPECT_EQ(seen.pixelColor(seen.width() / 2, fit.top - 3), background) << "above the fitted picture";
    EXPECT_EQ(window->horizontalRange()->maximum(), 600);
    EXPECT_TRUE(window->horizontalRange()->isVisible());
    EXPECT_EQ(window->verticalRange()->maximum(), 0) << "300 - 600 is no range";
    EXPECT_FALSE(window->verticalRange()->isVisible());

    // A file past the size limit: the box, nothing sent, the picture fetched again.
    const QString huge = files.filePath("huge.png");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(10'000'000));
    }
    QString box;
    answerNextModal(huge);
    send->trigger();
    answerNextModal({}, &box);
    ASSERT_TRUE(processEventsUntil([&] { return !box.isEmpty(); }));
    EXPECT_EQ(box, "Avertissement | Fichier superieur a la taille maximale du myRingBuffer\nMaximum =  10000000 octets");

    // Our own picture, chosen in the dialog: sent, then fetched and shown.
    const QString bleu = files.filePath("bleu.png");
    ASSERT_TRUE(filled(400, 400, QColor(0, 0, 255)).save(bleu));
    answerNextModal(bleu);
    send->trigger();
    ASSERT_TRUE(processEventsUntil([&] {
        seen = shown(window);
        return seen.pixelColor(seen.width() / 2, seen.height() / 2) == QColor(0, 0, 255);
    })) << server.log().toStdString();
    EXPECT_FALSE(window->horizontalRange()->isVisible());
    EXPECT_FALSE(window->verticalRange()->isVisible());
    web::SqliteStore store;
    ASSERT_EQ(store.open(server.dataDir().toStdString()), "");
    const auto stored = store.sharedPicture(kChannel);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "bleu.png");

    // Resized: fitted to the new area from memory, no new request.
    window->resize(900, 500);
    seen = shown(window);
    fit = fitPicture(400, 400, seen.width(), seen.height());
    EXPECT_EQ(seen.pixelColor(fit.left + 2, seen.height() / 2), QColor(0, 0, 255));
    EXPECT_EQ(seen.pixelColor(fit.left - 3, seen.height() / 2), background) << "left of the fitted square";
    EXPECT_EQ(shared().web.sharedImageFetched, 1);
    refresh->trigger();
    EXPECT_EQ(shared().web.sharedImageFetched, 0) << "\"Actualiser\" asks again at the next paint";

    // On channel 0 the animation's click is ignored: the window stays; its own close box works.
    shared().channel.channelPort = kFirstChannelPort;
    toggleCanvasWindow();
    EXPECT_TRUE(shared().windows.canvasWindowOpen);
    QPointer<CanvasWindow> open = window;
    window->close();
    ASSERT_TRUE(processEventsUntil([&] { return open.isNull(); }));
    EXPECT_FALSE(shared().windows.canvasWindowOpen);
    EXPECT_EQ(shared().web.sharedImageFetched, 0);
    EXPECT_EQ(shared().web.sharedImage.size(), QSize(400, 400)) << "the picture outlives the window";
}

}  // namespace
}  // namespace tamovox
