#include "speech_companion.h"

#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "client/core/shared_state.h"
#include "client/core/text_field.h"
#include "client/platform/process.h"
#include "client/transport/transport_threads.h"
#include "texts.h"

#include <QCoreApplication>

#include <cstring>

namespace tamovox {

namespace {

void setStatusText(const char* text)
{
    copyTextField(shared().appearance.statusText, sizeof shared().appearance.statusText, text);
    panelInputChanged(kPanelStatusBox);
}

bool startCompanion(const std::string& path)
{
    // It listens where this client speaks.
    const int result = startProcess(path, {"--port", std::to_string(config().companionPort)});
    if (result != 0) {
        logDiagnostic("talkr: " + path + ": " + std::strerror(result));
        return false;
    }
    return true;
}

}  // namespace

void toggleSpeechCompanion()
{
    const QString folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty()) {
        setStatusText(kCompanionNoFolder);
        return;
    }
    const std::string path = (folder + "/" + kCompanionProgram).toStdString();
    if (processRunning(kCompanionProgram)) {
        setStatusText(kCompanionClosing);
        quitCompanion();  // the companion ends itself on this datagram
        return;
    }
    // Unlike a silent failure, a companion that cannot start says so in the status box.
    setStatusText(startCompanion(path) ? kCompanionLoaded : kCompanionNotStarted);
}

}  // namespace tamovox
