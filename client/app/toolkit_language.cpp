#include "toolkit_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tamovox {

bool useFrenchToolkit()
{
    // Whatever the system's language: the dialogs' dates ("lundi") and sizes ("Ko") too.
    const QLocale french(QLocale::French, QLocale::France);
    QLocale::setDefault(french);
    static QTranslator toolkit;  // lives as long as the application
    if (!toolkit.load(french, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&toolkit);
}

}  // namespace tamovox
