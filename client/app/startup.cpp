#include "startup.h"

#include "account_login.h"
#include "layer_wiring.h"
#include "skin_files.h"
#include "termination_signals.h"
#include "timers.h"
#include "client/audio/audio_threads.h"
#include "client/audio/input_devices.h"
#include "client/audio/volume.h"
#include "client/mainwindow/vu_meters.h"
#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "client/core/message_box.h"
#include "client/core/shared_state.h"
#include "client/core/text_field.h"
#include "client/devices/usb_ptt.h"
#include "client/mainwindow/animation.h"
#include "client/mainwindow/lamps.h"
#include "client/mainwindow/main_paint.h"
#include "client/mainwindow/main_window.h"
#include "client/mainwindow/texts.h"
#include "client/mainwindow/usb_icon.h"
#include "client/platform/instance_lock.h"
#include "client/platform/machine_identity.h"
#include "client/platform/sound_player.h"
#include "client/transport/idle.h"
#include "client/transport/transport_threads.h"
#include "client/web/web_worker.h"

#include <QApplication>
#include <QPainter>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace tamovox {

namespace {

constexpr const char* kInstanceName = "Tamo-Vox";
constexpr const char* kChimeFile = "chimes.wav";
constexpr const char* kGreeting = "Bonjour. Le synthétiseur est actif. Sur la clé droite de la souris";

void showSecondInstanceMessage()
{
    showMessageBox(nullptr,
                   QString::fromUtf8("Another instance of application Tamo-Vox\nis already running.\n"
                                     "Une autre instance de l’application Tamo-Vox\nest déjà en cours d’exécution.\n"),
                   "Tamo-Vox System", BoxIcon::Error);
}

void setMachineIdentifier()
{
    std::string id = config().machineId;
    if (config().machineIdRejected)
        logDiagnostic("TAMOVOX_MACHINE_ID doit compter 16 chiffres ; identifiant du disque utilisé");
    if (id.empty())
        id = deriveMachineId();
    std::snprintf(shared().identity.machineId, sizeof shared().identity.machineId, "%s", id.c_str());
}

void frameAnimationArea(MainWindow* window)
{
    const Rect& r = shared().layout.animation;
    QPainter painter(&window->canvas());
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(r.left, r.top, r.width() - 1, r.height() - 1);
    window->flush(r);
}

std::atomic<bool> g_microphoneGainRestored{false};

void restoreMicrophoneGain()
{
    if (!g_microphoneGainRestored.exchange(true))
        setCaptureVolume(shared().audio.savedMicrophoneGain);
}

void startThreads()
{
    // These threads end with the process; each names itself for top -H and debuggers.
    std::thread(linkBlinkThread).detach();
    std::thread(presenceThread).detach();
    std::thread(receiveThread).detach();
    std::thread(supervisorThread).detach();
    std::thread(speechReceiveThread).detach();
    logLifecycle("start: transport threads");
}

int startUp(int& exitCode)
{
    SharedState& s = shared();
    connectLayers();
    // 1. Single instance.
    switch (acquireInstanceLock(kInstanceName)) {
    case InstanceLockResult::Acquired: break;
    case InstanceLockResult::AlreadyRunning:
        showSecondInstanceMessage();
        exitCode = 1;
        return -1;
    case InstanceLockResult::Failed: exitCode = 1; return -1;
    }
    logLifecycle("start: instance guard");
    installTerminationSignals();
    // 2. Start chime.
    if (!playSoundFileAsync(kChimeFile))
        showMessageBox(nullptr, QString::fromUtf8("Échec de la lecture du son"), "Erreur", BoxIcon::Error);
    logLifecycle("start: chime");
    // 3, 4.
    s.appearance.backgroundColour = 0;
    setMachineIdentifier();
    logLifecycle(std::string("start: machine identifier ") + s.identity.machineId);
    s.web.responseBuffer = new (std::nothrow) char[kResponseBufferBytes + 1]();
    // 5, 6. The main window.
    MainWindow* window = createMainWindow();
    if (!window) {
        exitCode = 0;
        return -1;
    }
    logLifecycle("start: main window");
    applyEarlyTermination();
    // 7.
    s.layout.dragStrip = {50, 0, 500, 100};
    s.layout.credit = {kMainWindowWidth - 160, kMainWindowHeight - 120, kMainWindowWidth - 15, kMainWindowHeight - 80};
    // 8. The push-to-talk lock is a constant-initialised mutex: nothing to create.
    logLifecycle("start: push-to-talk lock");
    // 9 - 11.
    s.audio.savedMicrophoneGain = getCaptureVolume();
    // A lost display ends the program through exit(), past the shutdown: put the level back then too.
    std::atexit(restoreMicrophoneGain);
    resetInputDeviceTable();
    createOpusDecoder();
    logLifecycle("start: audio set-up");
    // 12, 13.
    paintLogo();
    copyTextField(s.appearance.helpLine, sizeof s.appearance.helpLine, kWelcomeText);
    s.layout.closeCross = {510, 10, 540, 40};
    s.appearance.closeCrossEnabled = true;
    // 14.
    s.layout.animation = {350, 450, 500, 600};
    frameAnimationArea(window);
    loadAnimation();
    logLifecycle("start: animation");
    // 15 - 17.
    loadLampBitmaps();
    logLifecycle("start: lamps");
    loadKnobBitmaps();
    s.layout.documentationIcon = {315, 610, 345, 640};
    s.layout.speechIcon = {315, 550, 347, 582};
    loadIconBitmaps();
    // 18.
    s.layout.statusBox = {10, 650, 540, 720};
    createVuMeters();
    s.layout.levelBarLeft = {200, 166, 350, 176};
    s.layout.levelBarRight = {370, 166, 520, 176};
    logLifecycle("start: vu meters");
    // 19.
    loadChannelBitmaps();
    s.layout.channelFrame = {10, 80, 190, 190};
    s.appearance.channelPanelReady = true;
    logLifecycle("start: channel bitmaps");
    // 20 - 22.
    setupSockets();
    s.lamps.tcp = Lamp::Yellow;
    logLifecycle("start: sockets");
    startThreads();
    // 23, 24.
    // Asked of the web worker: the window does not wait for the server.
    runOnWebWorker([] { showUsbStatusIcon(1); });
    s.audio.receivedAudioKind = AudioKind::None;
    s.layout.codecLabel = {334, 179, 384, 194};
    std::thread(audioThread).detach();  // stopped through its run flag, never joined
    logLifecycle("start: audio thread");
    // 25.
    startPanelTimers();
    logLifecycle("start: panel timers");
    // 26.
    fetchAccountAtStartUp();
    logLifecycle("start: account fetches");
    // 27, 28.
    s.layout.countdown = {455, 270, 510, 285};
    resetIdleCountdown();
    startIdleTimer();
    s.appearance.repaintRefetch = false;
    logLifecycle("start: idle timer");
    // 29, 30.
    setupLoopbackSocket();
    speak(kGreeting);
    logLifecycle("start: speech companion greeting");
    // 31.
    s.timers.deviceRunFlag = true;
    s.timers.deviceThread = std::thread(deviceThread);
    try {
        std::thread(renderThread).detach();
    } catch (const std::system_error& error) {
        logDiagnostic(std::string("render thread: ") + error.what());
        std::abort();  // a system error ends the program, as with any thread that cannot start
    }
    logLifecycle("start: device and render threads");
    return 0;
}

void shutDown()
{
    SharedState& s = shared();
    quitCompanion();
    logLifecycle("shutdown: companion quit");
    destroyOpusDecoder();
    logLifecycle("shutdown: opus decoder");
    {
        std::lock_guard lock(s.skin.usbIconLock);
        s.skin.usbIcon = QImage();
    }
    logLifecycle("shutdown: usb icon");
    stopAllTimers();
    logLifecycle("shutdown: timers");
    s.audio.audioRunFlag = AudioRun::Stop;
    logLifecycle("shutdown: audio run flag");
    if (s.timers.deviceThread.joinable()) {
        stopDeviceThread();
        s.timers.deviceThread.join();
    }
    logLifecycle("shutdown: device thread");
    restoreMicrophoneGain();
    logLifecycle("shutdown: microphone gain");
}

}  // namespace

int runClient()
{
    int exitCode = 0;
    if (startUp(exitCode) != 0)
        return exitCode;
    if (!quitPosted()) {
        logLifecycle("run: message loop");
        setMainLoopRunning(true);
        exitCode = QApplication::exec();
        setMainLoopRunning(false);
    } else {
        logLifecycle("run: message loop ends at its first turn");
    }
    shutDown();
    logLifecycle("shutdown: done");
    return exitCode;
}

}  // namespace tamovox
