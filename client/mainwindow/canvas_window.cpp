#include "canvas_window.h"

#include "canvas_layout.h"
#include "main_window.h"
#include "window_toggles.h"
#include "client/core/lifecycle_log.h"
#include "client/core/main_thread_jobs.h"
#include "client/core/message_box.h"
#include "client/core/panel_inputs.h"
#include "client/core/shared_state.h"
#include "client/core/text_field.h"
#include "client/web/image_exchange.h"
#include "client/web/web_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace tamovox {

namespace {

constexpr int kOpenLeftOfMain = 200;
constexpr int kOpenBelowMainTop = 50;

int lastSerial = 0;  // main thread: tells an answer for a closed window from one for this one

// The long exchanges under way (main thread; the web worker holds them too): the share, and the
// shared picture's fetch with the window it is for.
std::shared_ptr<TransferControl> g_share;
std::shared_ptr<TransferControl> g_fetch;
int g_fetchSerial = 0;

void setHelpLine(const std::string& text)
{
    copyTextField(shared().appearance.helpLine, sizeof shared().appearance.helpLine, text);
    panelInputChanged(kPanelHelpLine);
}

// The share's progress on the help line, one change per percent: posted from the web worker,
// dropped once the share has ended (a late report must not cover the outcome).
void followShare(const std::shared_ptr<TransferControl>& control)
{
    auto shownPercent = std::make_shared<int>(-1);  // web worker only
    TransferControl* raw = control.get();
    control->progress = [raw, shownPercent](std::uint64_t done, std::uint64_t total) {
        const int percent = total > 0 ? static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total)) : 0;
        if (percent == *shownPercent)
            return;
        *shownPercent = percent;
        postToMainThread([raw, text = shareProgressText(done, total)] {
            if (g_share.get() == raw)
                setHelpLine(text);
        });
    };
}

// The client area: the system's window colour, then the picture.
class SharedImageArea : public QWidget {
public:
    explicit SharedImageArea(CanvasWindow* window) : window_(window) { setAutoFillBackground(true); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        window_->paintSharedImage(painter, size());
    }

private:
    CanvasWindow* window_;
};

QString lastFolder;  // main thread: where the last picture sent was

// The dialog opens where the last picture came from, else in the user's pictures.
QString dialogFolder()
{
    if (!lastFolder.isEmpty())
        return lastFolder;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir(pictures).exists() ? pictures : QDir::homePath();
}

int currentChannel() { return shared().channel.channelPort - kFirstChannelPort; }

// An answer replaces the picture unless the server had none for the channel (the earlier one
// stays); a failed exchange leaves no picture.
void applySharedImage(const SharedImageFetch& fetch)
{
    if (!fetch.http.noContent())
        shared().web.sharedImage = fetch.picture;
}

QWidget* createCanvasWindow()
{
    shared().web.sharedImageFetched = 0;
    return new CanvasWindow(mainWindow());
}

}  // namespace

CanvasWindow::CanvasWindow(QWidget* owner)
    : QMainWindow(owner, Qt::Window),
      area_(new SharedImageArea(this)),
      horizontal_(new QScrollBar(Qt::Horizontal)),
      vertical_(new QScrollBar(Qt::Vertical)),
      serial_(++lastSerial)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kCanvasWindowTitle);
    QMenu* menu = menuBar()->addMenu(kCanvasMenuTitle);
    connect(menu->addAction(kCanvasRefreshText), &QAction::triggered, this, &CanvasWindow::refreshSharedImage);
    send_ = menu->addAction(kCanvasSendText);
    connect(send_, &QAction::triggered, this, &CanvasWindow::uploadImage);
    cancel_ = menu->addAction(kCanvasCancelText);
    connect(cancel_, &QAction::triggered, this, &CanvasWindow::cancelShare);
    showShareActions();
    // The ranges follow the picture's size; the bars move nothing. No picture yet, no bars.
    horizontal_->hide();
    vertical_->hide();
    auto* client = new QWidget;
    auto* grid = new QGridLayout(client);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(area_, 0, 0);
    grid->addWidget(vertical_, 0, 1);
    grid->addWidget(horizontal_, 1, 0);
    setCentralWidget(client);
    setScrollRanges();
    const QRect main = owner ? owner->frameGeometry() : QRect();
    move(main.x() - kOpenLeftOfMain, main.y() + kOpenBelowMainTop);
    resize(kCanvasSide, kCanvasSide);
    show();
    if (owner)
        owner->activateWindow();
}

CanvasWindow::~CanvasWindow()
{
    // A window reopened before this one was deleted has its own fetch to make.
    QWidget* current = shared().windows.canvasWindow;
    if (!current || current == this)
        shared().web.sharedImageFetched = 0;
    // Nobody waits for this window's picture any more: the web worker is freed for other work.
    if (g_fetch && g_fetchSerial == serial_)
        g_fetch->stop = true;
}

void CanvasWindow::showShareActions()
{
    send_->setEnabled(!g_share);
    cancel_->setVisible(g_share != nullptr);
}

void CanvasWindow::cancelShare()
{
    if (g_share)
        g_share->stop = true;
}

void CanvasWindow::refreshSharedImage()
{
    shared().web.sharedImageFetched = 0;
    area_->update();
}

void CanvasWindow::uploadImage()
{
    // No owner, as the upload has always done it.
    const QString path = QFileDialog::getOpenFileName(nullptr, QString(), dialogFolder(), kImageFileFilter);
    if (!path.isEmpty())
        lastFolder = QFileInfo(path).absolutePath();
    sendImageFile(path);
}

void CanvasWindow::sendImageFile(const QString& path)
{
    if (path.isEmpty()) {
        refreshSharedImage();
        return;
    }
    if (g_share)
        return;  // "Envoyer" is not offered meanwhile
    const std::string file = QFile::encodeName(path).toStdString();
    const int channel = currentChannel();
    const int serial = serial_;
    auto control = std::make_shared<TransferControl>();
    followShare(control);
    const bool queued = runOnWebWorker([file, channel, serial, control] {
        const UploadOutcome outcome = uploadImageFile(file, channel, control.get());
        postToMainThread([outcome, channel, serial, control] {
            logDiagnostic("image upload: channel " + std::to_string(channel) + ", status " + std::to_string(outcome.status) +
                          (outcome.error == HttpError::Cancelled ? ", cancelled" : ""));
            if (g_share == control)
                g_share.reset();
            setHelpLine(shareOutcomeText(outcome));
            if (outcome.sizeRefused)
                showMessageBox(nullptr, QString::fromStdString(sizeWarningText()), kSizeWarningCaption, BoxIcon::Warning);
            CanvasWindow* window = canvasWindow();
            if (window)
                window->showShareActions();
            if (window && window->serial_ == serial)
                window->refreshSharedImage();
        });
    });
    if (!queued) {
        logDiagnostic("canvas window: web worker busy, picture not sent");
        setHelpLine(std::string(kShareFailedText) + "trop d'échanges en attente");
        refreshSharedImage();
        return;
    }
    g_share = control;
    setHelpLine(shareProgressText(0, 0));
    showShareActions();
}

void CanvasWindow::requestSharedImage()
{
    shared().web.sharedImageFetched = 1;
    const int channel = currentChannel();
    auto control = std::make_shared<TransferControl>();
    const bool queued = runOnWebWorker([channel, control] {
        SharedImageFetch fetch = fetchSharedImage(channel, control.get());
        postToMainThread([fetch = std::move(fetch), control] {
            if (g_fetch == control)
                g_fetch.reset();
            if (fetch.http.error == HttpError::Cancelled)
                return;  // its window has closed
            applySharedImage(fetch);
            if (CanvasWindow* window = canvasWindow())
                window->pictureChanged();
        });
    });
    if (queued) {
        g_fetch = control;
        g_fetchSerial = serial_;
    } else {
        logDiagnostic("canvas window: web worker busy, shared picture not asked");
        shared().web.sharedImageFetched = 0;  // the next paint asks again
    }
}

void CanvasWindow::pictureChanged()
{
    setScrollRanges();
    area_->update();
}

void CanvasWindow::setScrollRanges()
{
    const QImage& picture = shared().web.sharedImage;
    if (picture.isNull())
        return;
    const int ranges[2] = {canvasScrollRange(picture.width()), canvasScrollRange(picture.height())};
    QScrollBar* bars[2] = {horizontal_, vertical_};
    for (int i = 0; i < 2; ++i) {
        bars[i]->setRange(0, ranges[i]);
        bars[i]->setValue(0);
        bars[i]->setVisible(ranges[i] > 0);  // an empty range shows no bar
    }
}

void CanvasWindow::paintSharedImage(QPainter& painter, const QSize& area)
{
    if (!shared().web.sharedImageFetched)
        requestSharedImage();
    const QImage& picture = shared().web.sharedImage;
    if (picture.isNull())
        return;
    const Rect fit = fitPicture(picture.width(), picture.height(), area.width(), area.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(fit.left, fit.top, fit.width(), fit.height()), picture);
}

void CanvasWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        if (QWidget* main = mainWindow())
            main->activateWindow();
    QMainWindow::mouseReleaseEvent(event);
}

CanvasWindow* canvasWindow() { return dynamic_cast<CanvasWindow*>(shared().windows.canvasWindow); }

void toggleCanvasWindow()
{
    // Channel 0 has no shared picture: a click there neither opens nor closes the window.
    if (shared().channel.channelPort == kFirstChannelPort)
        return;
    toggleSecondaryWindow(shared().windows.canvasWindowOpen, shared().windows.canvasWindow, createCanvasWindow);
}

}  // namespace tamovox
