// The supervisor dialog, the last word before the client is closed (a supervisor order or the end
// of the idle allowance), and the other window steps of the supervisor's orders. Main thread.
#pragma once

#include "client/core/message_box.h"

#include <QDialog>

class QLabel;
class QTimer;

namespace tamovox {

inline constexpr int kSupervisorDialogSeconds = 20;

// Modal, owned by the main window: the text and the seconds left, ticking; it closes itself at 0.
class SupervisorDialog : public QDialog {
public:
    SupervisorDialog(QWidget* owner, const QString& text, int seconds);
    int secondsLeft() const { return secondsLeft_; }
    // One second less, and the close at 0; the dialog's timer calls it every second.
    void tick();

private:
    void showSecondsLeft();

    QLabel* secondsLabel_;
    QTimer* timer_;
    int secondsLeft_;
};

// 20 s, or TAMOVOX_UNATTENDED's seconds when fewer.
int supervisorDialogSeconds();
// Shows the dialog and returns once it has closed.
void showSupervisorDialog(const char* text);

// The box of a supervisor order, owned by the main window.
void showSupervisorBox(const char* text, BoxIcon icon);
// The installer page of the web site, in the user's browser.
void openInstallerPage();
// Asks the main window to close, which ends the client.
void closeMainWindow();

}  // namespace tamovox
