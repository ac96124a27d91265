// The toolkit's own dialogs, opened as the client opens them, read in French whatever the
// system's language: the picture file dialog of "Envoyer", the params window's colour chooser, a
// message box, and the dates the file dialog lists.
#include "client/app/toolkit_language.h"
#include "client/mainwindow/canvas_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace tamovox;

// Everything a dialog shows in words: its title, its buttons, its labels and its list headers.
QStringList wordsOf(QWidget* dialog)
{
    QStringList words{dialog->windowTitle()};
    for (const QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        words << b->text();
    for (const QLabel* l : dialog->findChildren<QLabel*>())
        words << l->text();
    for (const QAbstractItemView* v : dialog->findChildren<QAbstractItemView*>())
        if (v->model())
            for (int c = 0; c < v->model()->columnCount(); ++c)
                words << v->model()->headerData(c, Qt::Horizontal).toString();
    return words;
}

// Notes the words of the next modal window once it shows, then closes it.
void readNextModal(QStringList& words)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &words] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            words = wordsOf(dialog);
            dialog->reject();
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

TEST(FrenchDialogs, FileColourAndBoxDialogsReadInFrench)
{
    ASSERT_TRUE(useFrenchToolkit()) << "the toolkit's French translations are missing (qt6-translations-l10n)";
    QStringList file, colour, box;
    readNextModal(file);
    QFileDialog::getOpenFileName(nullptr, QString(), QDir::tempPath(), kImageFileFilter);
    readNextModal(colour);
    QColorDialog(QColor(Qt::black)).exec();
    readNextModal(box);
    QMessageBox(QMessageBox::Warning, "Avertissement", "texte", QMessageBox::Ok | QMessageBox::Cancel).exec();

    const struct {
        const char* dialog;
        const QStringList& shown;
        QStringList expected;
    } cases[] = {
        {"file", file, {"Ouvrir", "&Ouvrir", "Annuler", "Voir dans :", "Fichiers de type :", "Nom", "Taille", "Dernière modification"}},
        {"colour", colour, {"Sélectionner une couleur", "Couleurs de &base", "&Rouge :", "Annuler"}},
        {"box", box, {"Annuler"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        for (const QString& word : c.expected)
            EXPECT_TRUE(c.shown.contains(word)) << word.toStdString() << " not in: " << c.shown.join(" | ").toStdString();
    }
    EXPECT_EQ(QLocale().dayName(1), "lundi") << "the dates the file dialog lists";
}

}  // namespace
