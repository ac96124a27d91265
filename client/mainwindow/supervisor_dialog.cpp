/*
 * Runs the modal countdown dialog shown before the client closes, plus small window steps for
 * supervisor orders. The constructor lays out the message and a large seconds label and starts a
 * one-second timer. tick counts down to 0 and calls accept, which ends exec() inside
 * showSupervisorDialog. While exec runs, shared().windows.supervisorDialog points at that stack
 * dialog and is cleared once it returns.
 */
#include "supervisor_dialog.h"

#include "main_window.h"
#include "texts.h"
#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "client/core/shared_state.h"
#include "client/transport/supervisor.h"
#include "client/web/http_client.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace tamovox {

namespace {

constexpr int kDialogWidth = 400;
constexpr int kDialogHeight = 200;
constexpr int kDialogOffset = 20;  // from the main window's top-left corner
constexpr int kTickMs = 1000;

}  // namespace

// A negative seconds argument is clamped to 0, which closes the dialog at once.
SupervisorDialog::SupervisorDialog(QWidget* owner, const QString& text, int seconds)
    : QDialog(owner), secondsLabel_(new QLabel(this)), timer_(new QTimer(this)), secondsLeft_(std::max(seconds, 0))
{
    setWindowTitle(kSupervisorCaption);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(text, this);
    message->setObjectName("message");
    layout->addWidget(message, 1, Qt::AlignLeft | Qt::AlignTop);
    secondsLabel_->setObjectName("secondsLeft");
    QFont big = secondsLabel_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    secondsLabel_->setFont(big);
    layout->addWidget(secondsLabel_, 0, Qt::AlignHCenter);
    // At least the size it always had; more when our fonts need it.
    setMinimumSize(kDialogWidth, kDialogHeight);
    // Takes the larger of the fixed size and the layout's size hint in each direction, so long
    // text or big fonts still fit.
    resize(std::max(kDialogWidth, sizeHint().width()), std::max(kDialogHeight, sizeHint().height()));
    if (owner)
        move(owner->geometry().topLeft() + QPoint(kDialogOffset, kDialogOffset));
    showSecondsLeft();
    connect(timer_, &QTimer::timeout, this, &SupervisorDialog::tick);
    // With 0 seconds, accept is queued on a zero-delay timer so it runs inside exec's event loop;
    // called here, exec would still show the dialog afterwards.
    if (secondsLeft_ == 0)
        QTimer::singleShot(0, this, &QDialog::accept);
    else
        timer_->start(kTickMs);
}

void SupervisorDialog::tick()
{
    // Guarded so a tick arriving after 0 cannot push the count negative.
    if (secondsLeft_ > 0)
        --secondsLeft_;
    showSecondsLeft();
    if (secondsLeft_ == 0) {
        timer_->stop();
        accept();
    }
}

void SupervisorDialog::showSecondsLeft() { secondsLabel_->setText(QString("%1 s").arg(secondsLeft_)); }

int supervisorDialogSeconds()
{
    const int unattended = config().unattendedSeconds;
    // For example, unattended 5 gives 5 and unattended 30 gives 20, while a negative value (unset)
    // gives 20.
    return unattended >= 0 ? std::min(unattended, kSupervisorDialogSeconds) : kSupervisorDialogSeconds;
}

void showSupervisorDialog(const char* text)
{
    const QString message = QString::fromUtf8(text);
    logDiagnostic(("message: " + QString(kSupervisorCaption) + " | " + message).toStdString());
    SupervisorDialog dialog(mainWindow(), message, supervisorDialogSeconds());
    // The pointer refers to a stack object, so it is valid only while exec runs and is cleared
    // straight after.
    shared().windows.supervisorDialog = &dialog;
    dialog.exec();
    shared().windows.supervisorDialog = nullptr;
}

void showSupervisorBox(const char* text, BoxIcon icon)
{
    showMessageBox(mainWindow(), QString::fromUtf8(text), kSupervisorCaption, icon);
}

void openInstallerPage()
{
    const QString url = QString::fromStdString(webBaseUrl() + kInstallerPage);
    logDiagnostic("open page: " + url.toStdString());
    QDesktopServices::openUrl(QUrl(url));
}

void closeMainWindow()
{
    if (MainWindow* window = mainWindow())
        window->destroyWindow();
}

}  // namespace tamovox
