// The one process-wide record shared by the main thread, the workers, the timers and the windows.
// Fields another thread reads without a lock are std::atomic (relaxed unless order matters), or
// Watched where a panel draws them (an atomic whose changes wake that panel's paused timer);
// text buffers, images and rectangles are written by the main thread only unless noted.
// Each field's comment names its writers, then (after ';') its readers.
#pragma once

#include "lamp_colours.h"
#include "layout_rects.h"
#include "panel_inputs.h"
#include "rect.h"
#include "protocol/accounts.h"
#include "protocol/channels.h"
#include "protocol/datagrams.h"
#include "protocol/version.h"

#include <QImage>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class QWidget;
class QTimer;
struct OpusDecoder;  // the Opus library's decoder; <opus/opus.h> declares the same struct

namespace tamovox {

inline constexpr int kMaxCorrespondents = 16;
inline constexpr int kPlayoutSlots = 16;
inline constexpr int kRenderRingValues = 192000;
inline constexpr int kRenderRingCapacity = kRenderRingValues - 2;  // one frame stays empty: full differs from empty
inline constexpr int kInputDeviceEntries = 15;
inline constexpr std::size_t kResponseBufferBytes = 10'000'000;
inline constexpr std::size_t kUploadRecordBytes = 10'000'268;

// ---- Identity --------------------------------------------------------------------------------
struct Identity {
    char machineId[20] = {};          // 16 digits + terminator; start-up (main); presence thread, account fetches
    const char* clientVersion = kProjectVersion;  // constant; presence thread, account fetches, main paint
    std::atomic<std::uint8_t> accountNumberBytes[2] = {kGuestAccountNumber >> 8, kGuestAccountNumber & 0xFF};  // high, low byte of accountNumber; setAccountNumber (main)
    std::atomic<std::uint16_t> accountNumber{kGuestAccountNumber};   // setAccountNumber (main); presence, audio (voice), idle, login (main)
    char lookupName[25] = {};         // ANSI name + terminator; lookup answer (main); greeting (main)
    char profileFirstName[64] = {};   // UTF-8; own profile answer (main); its log line (main)
    char profileNickname[64] = {};    // as profileFirstName
    char profileCity[64] = {};        // as profileFirstName
    char profileDay[64] = {};         // as profileFirstName
    char profileFolder[64] = {};      // as profileFirstName
    char profilePhrase[128] = {};     // as profileFirstName
    char profileEmail[128] = {};      // as profileFirstName
};

// ---- Channel ---------------------------------------------------------------------------------
struct ChannelState {
    Watched<int, kPanelChannel> channelPort{kFirstChannelPort};  // 30000..30010; channel keys (main); presence, audio, receive, panels
    Watched<int, kPanelChannel> currentChannelCount{0};  // -1 after a change; keys (main), supervisor thread; channel panel
    std::atomic<int> members[kChannelCount][kMaxCorrespondents] = {};  // account numbers; supervisor thread; group window
    std::atomic<int> counts[kChannelCount] = {};      // members per channel; supervisor thread; group window (main)
    Watched<int, kPanelSpeaker> talkerId{0};          // last voice datagram's speaker; receive thread; speaker fetch (main)
};

// ---- Push-to-talk (guarded by pushToTalkLock) -------------------------------------------------
inline constexpr int kPttReleased = 1;
inline constexpr int kPttPressed = 2;
struct PushToTalk {
    std::mutex pushToTalkLock;        // taken by main window, speech receive, device, audio, receive threads
    int manualState = kPttReleased;   // space bar (main), companion "T"/"R" (speech receive); pushToTalkPressed
    int deviceState = kPttReleased;   // USB serial button (device thread); pushToTalkPressed
};

// ---- Lamps (any writer; the lamp panel and the network ring draw them on the main thread) -----
struct LampStates {
    LinkLamp peer{Lamp::Blue};                     // "P2P"; receive thread (peer state); lamp panel
    LinkLamp https{Lamp::Blue};                    // web exchanges (web worker); lamp panel
    LinkLamp transmit{Lamp::Blue};                 // "TX-RX"; audio thread (see kLampMicrophoneOpen); lamp panel
    LinkLamp voiceLink{Lamp::Blue};                // "UDP"; socket set-up (main), receive thread; lamp panel
    LinkLamp supervisorLink{Lamp::Blue};           // "SVC"; socket set-up (main), list requests (supervisor); lamp panel
    LinkLamp tcp{Lamp::Blue};                      // "TCP"; start-up (main), link blink thread; lamp panel
    Watched<int, kPanelLamps> receptionErrorCount{kReceptionLost};  // receive thread; lamp panel ("ERROR LEVEL" row)
    std::atomic<Lamp> errorLevel[kErrorLevelLamps] = {Lamp::DarkBlue, Lamp::DarkBlue, Lamp::DarkBlue, Lamp::DarkBlue,
                                                      Lamp::DarkBlue};  // lamp panel only (main)
    // Ring around "NETWORK": audio thread (playback and transmit chases), receive thread (marked
    // lamp); network ring (main).
    ActivityLamp activity[kActivityLamps] = {
        Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue,
        Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue, Lamp::Blue};
};

// ---- Idle ------------------------------------------------------------------------------------
struct IdleState {
    std::atomic<int> idleCountdown{0};  // seconds; start-up, key release, idle timer (main), device press (device)
};

// ---- Appearance and texts --------------------------------------------------------------------
struct Appearance {
    Watched<std::uint32_t, kAllPanels> backgroundColour{0};  // 0x00BBGGRR; start-up, Params answer (main); every panel
    char helpLine[601] = {};                          // UTF-8, 200 characters; start-up, mouse-over, a vanished microphone (main), which wake its panel; help line panel
    char statusText[901] = {};                        // UTF-8, 300 characters; greeting, speech companion (main), which wake its panel; status box
    std::atomic<bool> closeCrossEnabled{false};       // start-up (main); close cross paint and hover (main)
    Watched<bool, kPanelChannel> channelPanelReady{false};  // start-up once the channel bitmaps are in (main); channel panel (main)
    std::atomic<bool> repaintRefetch{false};          // full paint sets, start-up and speaker fetch clear (main); speaker fetch
};

// ---- Windows (main thread; the handles other threads read are atomic) ------------------------
struct WindowHandles {
    std::atomic<QWidget*> mainWindow{nullptr};     // createMainWindow (main); mainWindow(), message boxes (main)
    QWidget* vuMeterLeft = nullptr;                // createVuMeters (main); owned by the main window
    QWidget* vuMeterRight = nullptr;               // as vuMeterLeft
    QWidget* canvasWindow = nullptr;               // canvas toggle (main); canvas answers (main)
    std::atomic<bool> canvasWindowOpen{false};     // canvas toggle, the window's destruction (main)
    QWidget* groupWindow = nullptr;                // group toggle (main)
    std::atomic<bool> groupWindowOpen{false};      // group toggle, the window's destruction (main)
    std::atomic<bool> groupWindowReady{false};     // group window, once drawn (main)
    int groupRow = 1;                              // channel row the next tick draws, 1..10; kept across openings (main)
    QWidget* paramsWindow = nullptr;               // params toggle (main)
    std::atomic<bool> paramsWindowOpen{false};     // params toggle, the window's destruction (main)
    std::atomic<bool> paramsWindowReady{false};    // params window, once grown (main); nothing drawn before
    QWidget* networkWindow = nullptr;              // network toggle (main)
    std::atomic<bool> networkWindowOpen{false};    // network toggle, the window's destruction (main)
    std::atomic<bool> networkWindowReady{false};   // network window, once grown (main); no tile drawn before
    int networkLastDrawnCount = -1;                // current channel count at the last tick's redraw, -1 on opening (main)
    std::atomic<QWidget*> supervisorDialog{nullptr};  // the supervisor dialog while shown (main)
    QWidget* inputDeviceWindow = nullptr;          // input device toggle (main)
    std::atomic<bool> inputDeviceWindowOpen{false};  // input device toggle, the window's destruction (main)
};

// ---- Skin images (written once in start-up, except the USB status icon) ----------------------
struct SkinImages {
    std::array<QImage, kChannelCount> channel;   // slot 0 frame background, 1..10 digits; start-up; channel panel
    QImage knobArrow;                            // "btn-fleche.bmp": MIC GAIN, VOLUME; start-up; knob panel
    QImage knobParams;                           // "btn-param.bmp": PARAMS; start-up; knob panel
    QImage documentationIcon;                    // "doc_img.bmp"; start-up; knob panel
    QImage speechIcon;                           // "synthe_1.bmp"; start-up; knob panel
    std::array<QImage, 7> lamps;                 // index = Lamp value 1..6, 0 (Off) unused; start-up; drawLamp (main)
    std::mutex usbIconLock;                      // the web worker asks for a state while the main thread shows one
    QImage usbIcon;                              // guarded; main thread shows it; main paint
    Rect usbIconRect;                            // guarded; main thread shows the icon there; main paint
    int usbIconState = 0;                        // guarded; last state asked for (web worker); main thread drops older answers
};

// ---- Sockets (-1 = none) ---------------------------------------------------------------------
struct Sockets {
    std::atomic<int> voiceSocket{-1};      // socket set-up (main); receive, presence, audio (voice datagrams)
    std::atomic<int> controlSocket{-1};    // socket set-up (main); list requests (supervisor thread)
    std::atomic<int> loopbackSocket{-1};   // main thread publishes it (release) while the speech thread polls (acquire)
};

// ---- Audio -----------------------------------------------------------------------------------
// The audio thread's run flag: shutdown asks Stop; the thread answers Ended once out of its loop.
enum class AudioRun : std::uint8_t { Stop = 0, Running = 1, Ended = 99 };
// The kind of the last voice received, shown as the codec label.
enum class AudioKind : std::uint8_t { None = 0, Pcm = 1, Opus = 2 };

inline constexpr std::size_t kInputDeviceNameBytes = 256;
inline constexpr std::size_t kInputDeviceIconBytes = 260;
struct InputDeviceEntry {
    int device = -1;                                              // input device number (its place in the list), -1: none
    char deviceName[kInputDeviceNameBytes] = "Windows Driver";    // the sound server's source name: what capture opens
    char endpointName[kInputDeviceNameBytes] = "Windows Driver";  // the name people see (UTF-8)
    char iconName[kInputDeviceIconBytes] = {};                    // icon theme name, may be empty
};

struct AudioShared {
    std::atomic<AudioRun> audioRunFlag{AudioRun::Stop};  // audio thread (Running, Ended), shutdown (main: Stop); audio thread
    // The microphone chosen in the input device window: both written together under
    // inputSelectionLock by start-up and the window (main), and by the audio thread when the
    // chosen source has gone; the audio thread reads the name at each press, the params window the number.
    std::mutex inputSelectionLock;
    std::atomic<int> selectedInputDevice{-1};    // -1 system default, else an entry's device number
    char selectedInputSource[kInputDeviceNameBytes] = {};  // guarded; its source name, empty for the default
    std::array<InputDeviceEntry, kInputDeviceEntries> inputDevices;  // start-up resets it; input device window fills it (main)
    std::mutex playoutLock;                      // guards playoutBuffer and playoutWriteIndex
    std::uint8_t playoutBuffer[kPlayoutSlots][kCaptureBlockBytes] = {};  // guarded; receive thread stores; audio thread takes
    int playoutWriteIndex = 0;                   // guarded; as playoutBuffer
    std::atomic<int> lampPosition{0};            // 0..15; audio thread (playback) only
    std::atomic<int> markedLamp{0};              // 0..15; audio thread (playback); receive thread lights it
    int transmitChasePosition = 15;              // audio thread only
    std::atomic<float> renderRing[kRenderRingValues] = {};  // 48 kHz stereo; receive thread writes, render thread reads (see render_ring.h)
    // Values pushed and values handed back since the start; the cell is the count modulo
    // kRenderRingValues. Counts never come back to an earlier value, so a compare-and-swap on one
    // cannot mistake a ring lapped meanwhile for the ring it read (see render_ring.h).
    std::atomic<std::int64_t> renderWriteIndex{0};  // receive thread publishes (release); render thread
    std::atomic<std::int64_t> renderReadIndex{0};   // render thread hands back; receive thread moves it on when full (CAS)
    Watched<AudioKind, kPanelKnobs> receivedAudioKind{AudioKind::None};  // start-up (main), receive thread; knob panel (main)
    Watched<int, kPanelVuLeft | kPanelVuRight> meterAngle[2] = {0, 0};  // degrees, left, right; audio thread, receive thread (Opus); needles (main)
    std::atomic<std::int16_t> smoothedPeak[2] = {0, 0};  // meter updates only (audio, receive thread)
    std::atomic<std::int16_t> barMemory[2] = {0, 0};     // meter updates only (audio, receive thread)
    Watched<int, kPanelVuLeft> barLevel[2] = {0, 0};  // both bars drawn with the left meter; meter updates (audio, receive thread); level bars (main)
    std::atomic<float> savedMicrophoneGain{0.0f};  // start-up or first good read (any thread); put back at exit, device failure
    std::atomic<OpusDecoder*> opusDecoder{nullptr};  // start-up creates, shutdown destroys (main); receive thread
};

// ---- Web -------------------------------------------------------------------------------------
struct WebShared {
    std::mutex responseLock;          // one exchange at a time owns responseBuffer
    char* responseBuffer = nullptr;   // kResponseBufferBytes + 1, from start-up; the exchange holding responseLock
    int lastImageNumber = 0;          // speaker whose picture was asked for last (main thread)
    int lastProfileNumber = 0;        // ... and whose profile (main thread)
    bool speakerFetchUnderWay = false;  // the web worker has the speaker's fetch (main thread)
    std::atomic<int> webLampCount[3] = {0, 0, 0};  // account fetch, httpGet, upload; web exchanges (web worker) only
    std::uint8_t* uploadRecord = nullptr;          // kUploadRecordBytes, allocated on first upload; web worker only
    QImage sharedImage;                            // channel's shared picture, kept across openings; canvas answers (main); canvas paint
    int sharedImageFetched = 0;                    // 1 once asked since the canvas opened or refreshed; canvas window (main)
    std::array<std::uint32_t, 16> customColours = {};  // colour chooser's own colours, for the process's life (params window, main)
};

// ---- Timers and threads ----------------------------------------------------------------------
struct TimerHandles {
    QTimer* channelPanel = nullptr;   // id 13; start and stop (main)
    QTimer* networkRing = nullptr;    // id 3; as channelPanel
    QTimer* knobPanel = nullptr;      // id 8; as channelPanel
    QTimer* speakerFetch = nullptr;   // id 7; as channelPanel
    QTimer* helpLine = nullptr;       // id 11; as channelPanel
    QTimer* statusBox = nullptr;      // id 12; as channelPanel
    QTimer* lampPanel = nullptr;      // id 6; as channelPanel
    QTimer* idle = nullptr;           // id 16; as channelPanel
    QTimer* animation = nullptr;      // main window timer 4; as channelPanel
    std::thread deviceThread;         // start-up starts it, shutdown joins it (main)
    std::atomic<bool> deviceRunFlag{false};  // start-up sets, shutdown clears (main); device thread
};

// ---- Panel drawing caches (main thread only) --------------------------------------------------
// What each panel last drew, so that a tick which would draw the same picture draws nothing.
struct LampPanelPicture {
    std::array<Lamp, kLinkLamps> links{};           // in the panel's order
    std::array<Lamp, kErrorLevelLamps> errorLevel{};
    Lamp focus = Lamp::Off;
    std::uint32_t background = 0;
    int generation = 0;                             // the main window's repaint generation
    bool operator==(const LampPanelPicture&) const = default;
};

struct KnobPanelPicture {
    float micGain = 0.0f;
    float volume = 0.0f;
    AudioKind kind = AudioKind::None;
    std::uint32_t background = 0;
    int generation = 0;
    bool operator==(const KnobPanelPicture&) const = default;
};

// A label shaped and rendered once, then copied.
struct RenderedText {
    QString text;
    int height, stretch;
    std::uint32_t colour;
    std::int64_t background;  // colour reference, or -1 for transparent
    QImage image;             // ARGB premultiplied, transparent where the background is
};

struct PanelCaches {
    struct NetworkRing {
        std::array<Lamp, kActivityLamps> lastStates{};  // as drawn
        std::uint32_t lastBackground = 0;
        int lastGeneration = -1;                        // repaint generation of the last full drawing
        Rect lastLabel{};                               // where "NETWORK" went
    } networkRing;
    struct LevelBars {
        int drawnColumns[2] = {-1, -1};  // filled columns as drawn, left, right
        int drawnGeneration = -1;        // the full repaint they were drawn after
    } levelBars;
    struct KnobPanel {
        KnobPanelPicture lastPicture;
        bool complete = false;           // the last tick drew every part
    } knobPanel;
    struct LampPanel {
        LampPanelPicture lastPicture;
        bool drawnOnce = false;
    } lampPanel;
    std::vector<RenderedText> labels;    // drawLabel and drawUtf8Text; bounded by labels.cpp
};

struct SharedState {
    Identity identity;
    ChannelState channel;
    PushToTalk pushToTalk;
    LampStates lamps;
    IdleState idle;
    Appearance appearance;
    WindowHandles windows;
    SkinImages skin;
    LayoutRects layout;
    Sockets sockets;
    AudioShared audio;
    WebShared web;
    TimerHandles timers;
    PanelCaches panels;
};

// The single instance, created with the process and never freed.
SharedState& shared();

// Push-to-talk counts as pressed when either source is pressed; takes the lock.
bool pushToTalkPressed();
void setManualPushToTalk(int state);
void setDevicePushToTalk(int state);

// Sets accountNumber and its two bytes together.
void setAccountNumber(std::uint16_t number);

}  // namespace tamovox
