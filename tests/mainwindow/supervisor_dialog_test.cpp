// The supervisor dialog: its text whole, the seconds it shows ticking down, its own close at 0,
// and the unattended shortening that returns at once.
#include "client/core/shared_state.h"
#include "client/mainwindow/supervisor_dialog.h"
#include "client/transport/supervisor.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace tamovox {
namespace {

std::string labelText(const SupervisorDialog& dialog, const char* name)
{
    const QLabel* label = dialog.findChild<QLabel*>(name);
    return label ? label->text().toStdString() : "(no label " + std::string(name) + ")";
}

TEST(SupervisorDialog, ShowsBothTextsWholeAndCountsDownToItsClose)
{
    for (const char* text : {kSupervisorClosingText, kIdleEndText}) {
        SCOPED_TRACE(text);
        SupervisorDialog dialog(nullptr, QString::fromUtf8(text), kSupervisorDialogSeconds);
        dialog.show();
        QApplication::processEvents();
        EXPECT_EQ(dialog.windowTitle(), "Info du Superviseur");
        EXPECT_TRUE(dialog.isModal());
        const QLabel* message = dialog.findChild<QLabel*>("message");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text().toStdString(), text);
        EXPECT_GE(message->width(), message->sizeHint().width()) << "the text is cut";
        EXPECT_GE(message->height(), message->sizeHint().height()) << "the text is cut";
        EXPECT_GE(dialog.width(), 400);
        EXPECT_GE(dialog.height(), 200);

        EXPECT_EQ(labelText(dialog, "secondsLeft"), "20 s");
        dialog.tick();
        EXPECT_EQ(labelText(dialog, "secondsLeft"), "19 s");
        for (int i = 0; i < 18; ++i)
            dialog.tick();
        EXPECT_EQ(labelText(dialog, "secondsLeft"), "1 s");
        EXPECT_TRUE(dialog.isVisible());
        dialog.tick();
        EXPECT_EQ(dialog.secondsLeft(), 0);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST(SupervisorDialog, UnattendedClientWaitsNoLongerThanItsSetting)
{
    // The test program runs with TAMOVOX_UNATTENDED=0: the dialog closes itself at once.
    EXPECT_EQ(supervisorDialogSeconds(), 0);
    showSupervisorDialog(kSupervisorClosingText);  // returns, or the test hangs until its time-out
    EXPECT_EQ(shared().windows.supervisorDialog.load(), nullptr);
}

}  // namespace
}  // namespace tamovox
