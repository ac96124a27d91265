/*
 * Shows the program's modal About box and returns only once it is closed. The box holds the
 * information icon at 32 px beside a bold product line, a credit line and a wrapped paragraph,
 * with an OK button. The dialog lives on the stack and every widget is parented to it, so all of
 * it is freed when the function returns. The message is logged, and when the configuration gives
 * unattended seconds, a timer closes the box by itself.
 */
#include "about_dialog.h"

#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "texts.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace tamovox {

void showAboutDialog(QWidget* owner)
{
    QDialog dialog(owner);
    dialog.setWindowTitle(QString::fromUtf8(kAboutTitle));
    dialog.setModal(true);

    // Child widgets and the layouts added below are owned by the dialog, so none needs its own
    // delete.
    auto* icon = new QLabel(&dialog);
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* product = new QLabel(QString::fromUtf8(kAboutProduct), &dialog);
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    auto* credit = new QLabel(QString::fromUtf8(kAboutCredit), &dialog);
    auto* paragraph = new QLabel(QString::fromUtf8(kAboutParagraph), &dialog);
    paragraph->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(credit);
    texts->addWidget(paragraph);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // A fixed width makes the wrapped paragraph's height, and so the dialog's height, follow from
    // the text.
    dialog.setFixedWidth(360);

    logDiagnostic(std::string("message: ") + kAboutTitle + " | " + kAboutProduct);
    // A value of 0 accepts the dialog as soon as its event loop starts; any negative value leaves
    // it waiting for OK.
    if (const int seconds = config().unattendedSeconds; seconds >= 0)
        QTimer::singleShot(seconds * 1000, &dialog, &QDialog::accept);
    dialog.exec();
}

}  // namespace tamovox
