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
#include "client/devices/device_loop.h"
#include "client/devices/usb_ptt.h"
#include "client/mainwindow/animation.h"
#include "client/mainwindow/lamps.h"
#include "client/mainwindow/main_paint.h"
#include "client/mainwindow/main_window.h"
#include "client/mainwindow/layout.h"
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

// ---- Start-up steps, in the order startUp runs them ------------------------------------------

// One client per session; false (exitCode set) when another runs or the lock fails.
bool claimSingleInstance(int& exitCode)
{
    switch (acquireInstanceLock(kInstanceName)) {
    case InstanceLockResult::Acquired: break;
    case InstanceLockResult::AlreadyRunning:
        showSecondInstanceMessage();
        exitCode = 1;
        return false;
    case InstanceLockResult::Failed: exitCode = 1; return false;
    }
    logLifecycle("start: instance guard");
    return true;
}

void playStartChime()
{
    if (!playSoundFileAsync(kChimeFile))
        showMessageBox(nullptr, QString::fromUtf8("Échec de la lecture du son"), "Erreur", BoxIcon::Error);
    logLifecycle("start: chime");
}

void setIdentity()
{
    SharedState& s = shared();
    s.appearance.backgroundColour = 0;
    setMachineIdentifier();
    logLifecycle(std::string("start: machine identifier ") + s.identity.machineId);
    s.web.responseBuffer = new (std::nothrow) char[kResponseBufferBytes + 1]();
}

// The window, and the areas it reacts to before anything is drawn in it; nullptr when it cannot open.
MainWindow* openMainWindow()
{
    SharedState& s = shared();
    MainWindow* window = createMainWindow();
    if (!window)
        return nullptr;
    logLifecycle("start: main window");
    applyEarlyTermination();
    s.layout.dragStrip = kStartLayout.dragStrip;
    s.layout.credit = kStartLayout.credit;
    // The push-to-talk lock is a constant-initialised mutex: nothing to create.
    logLifecycle("start: push-to-talk lock");
    return window;
}

void prepareAudio()
{
    shared().audio.savedMicrophoneGain = getCaptureVolume();
    // A lost display ends the program through exit(), past the shutdown: put the level back then too.
    std::atexit(restoreMicrophoneGain);
    resetInputDeviceTable();
    createOpusDecoder();
    logLifecycle("start: audio set-up");
}

void drawLogoWelcomeAndCloseCross()
{
    SharedState& s = shared();
    paintLogo();
    copyTextField(s.appearance.helpLine, sizeof s.appearance.helpLine, kWelcomeText);
    s.layout.closeCross = kStartLayout.closeCross;
    s.appearance.closeCrossEnabled = true;
}

void startAnimationArea(MainWindow* window)
{
    shared().layout.animation = kStartLayout.animation;
    frameAnimationArea(window);
    loadAnimation();
    logLifecycle("start: animation");
}

void loadLampsKnobsAndIcons()
{
    SharedState& s = shared();
    loadLampBitmaps();
    logLifecycle("start: lamps");
    loadKnobBitmaps();
    s.layout.documentationIcon = kStartLayout.documentationIcon;
    s.layout.speechIcon = kStartLayout.speechIcon;
    loadIconBitmaps();
}

void createMeters()
{
    SharedState& s = shared();
    s.layout.statusBox = kStartLayout.statusBox;
    createVuMeters();
    s.layout.levelBarLeft = kStartLayout.levelBarLeft;
    s.layout.levelBarRight = kStartLayout.levelBarRight;
    logLifecycle("start: vu meters");
}

void loadChannelPanel()
{
    SharedState& s = shared();
    loadChannelBitmaps();
    s.layout.channelFrame = kStartLayout.channelFrame;
    s.appearance.channelPanelReady = true;
    logLifecycle("start: channel bitmaps");
}

void startTransport()
{
    setupSockets();
    shared().lamps.tcp = Lamp::Yellow;
    logLifecycle("start: sockets");
    // These threads end with the process; each names itself for top -H and debuggers.
    std::thread(linkBlinkThread).detach();
    std::thread(presenceThread).detach();
    std::thread(receiveThread).detach();
    std::thread(supervisorThread).detach();
    std::thread(speechReceiveThread).detach();
    logLifecycle("start: transport threads");
}

void startAudioThread()
{
    SharedState& s = shared();
    // Asked of the web worker: the window does not wait for the server.
    runOnWebWorker([] { showUsbStatusIcon(kUsbNoAdapter); });
    s.audio.receivedAudioKind = AudioKind::None;
    s.layout.codecLabel = kStartLayout.codecLabel;
    std::thread(audioThread).detach();  // stopped through its run flag, never joined
    logLifecycle("start: audio thread");
}

void startTimersAndLogin()
{
    SharedState& s = shared();
    startPanelTimers();
    logLifecycle("start: panel timers");
    fetchAccountAtStartUp();
    logLifecycle("start: account fetches");
    s.layout.countdown = kStartLayout.countdown;
    resetIdleCountdown();
    startIdleTimer();
    s.appearance.repaintRefetch = false;
    logLifecycle("start: idle timer");
}

void greetThroughCompanion()
{
    setupLoopbackSocket();
    speak(kGreeting);
    logLifecycle("start: speech companion greeting");
}

void startDeviceAndRenderThreads()
{
    SharedState& s = shared();
    s.timers.deviceRunFlag = true;
    s.timers.deviceThread = std::thread(deviceThread);
    try {
        std::thread(renderThread).detach();
    } catch (const std::system_error& error) {
        logDiagnostic(std::string("render thread: ") + error.what());
        std::abort();  // a system error ends the program, as with any thread that cannot start
    }
    logLifecycle("start: device and render threads");
}

// 0 when the client runs; -1 with exitCode set when it stops before its message loop.
int startUp(int& exitCode)
{
    connectLayers();
    if (!claimSingleInstance(exitCode))
        return -1;
    installTerminationSignals();
    playStartChime();
    setIdentity();
    MainWindow* window = openMainWindow();
    if (!window) {
        exitCode = 0;
        return -1;
    }
    prepareAudio();
    drawLogoWelcomeAndCloseCross();
    startAnimationArea(window);
    loadLampsKnobsAndIcons();
    createMeters();
    loadChannelPanel();
    startTransport();
    startAudioThread();
    startTimersAndLogin();
    greetThroughCompanion();
    startDeviceAndRenderThreads();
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
