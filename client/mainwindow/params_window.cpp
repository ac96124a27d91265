/*
 * Shows the devices in use, the user's profile and the background colour in a window that grows
 * out of the main window's left side. A timer walks frames_ every 20 ms, and one step after the
 * last frame the window is marked ready, drawn, and given a one-second tick. The tick redraws when
 * the selected input device differs from the one drawn. A click on the colour box opens a
 * window-modal chooser; a chosen colour goes into the shared state and, for a non-guest account,
 * to the web worker. A click in the top-left area toggles the input device window.
 */
#include "params_window.h"

#include "input_device_window.h"
#include "main_paint.h"
#include "main_window.h"
#include "params_layout.h"
#include "window_toggles.h"
#include "client/audio/input_devices.h"
#include "client/core/lifecycle_log.h"
#include "client/core/shared_state.h"
#include "client/imaging/colours.h"
#include "client/imaging/endpoint_icon.h"
#include "client/imaging/labels.h"
#include "client/platform/audio_endpoints.h"
#include "client/web/colour_upload.h"
#include "client/web/web_worker.h"
#include "client/imaging/qt_rect.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <string>

namespace tamovox {

namespace {

constexpr std::uint32_t kParamsBackground = kRed;
constexpr const char* kColourChooserTitle = "Couleur du fond";

// Where the devices go: heading, icon and name of the microphone, then of the speaker.
constexpr int kInputHeadingX = 50, kInputHeadingY = 10, kInputIconY = 30, kInputNameY = 100;
constexpr int kOutputHeadingX = 50, kOutputHeadingY = 140, kOutputIconY = 160, kOutputNameY = 230;
constexpr int kIconX = 50, kNameX = 20;
constexpr int kColourTextX = 80, kColourTextY = 380;  // the colour's figures, after its box

struct ProfileLine {
    int x, y;
    const char* text;
    std::uint32_t colour;
};

QWidget* createParamsWindow()
{
    shared().windows.paramsWindowReady = false;
    return new ParamsWindow(mainWindow());
}

// Puts red in the low byte, as colourComponentsText reads it. For example, QColor(64, 128, 255)
// gives 0xFF8040.
std::uint32_t colourRefOf(const QColor& c)
{
    return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
           static_cast<std::uint32_t>(c.blue()) << 16;
}

// The microphone shown: the chosen one, or the default when none is chosen. A chosen one that
// has gone leaves the name empty until the next press puts the default in its place.
AudioEndpoint shownInput()
{
    AudioEndpoint endpoint;
    char chosen[kInputDeviceNameBytes];
    // A null name is passed when no microphone is chosen.
    describeCaptureEndpoint(chosenInputSource(chosen, sizeof chosen) ? chosen : nullptr, endpoint);
    return endpoint;
}

// The colour and account are copied into the job. A failed upload logs nothing; a successful one
// logs its status.
void sendColour(std::uint32_t colour, std::uint16_t account)
{
    const bool queued = runOnWebWorker([colour, account] {
        const HttpResult result = uploadColour(colour, account);
        if (!result.failed())
            logDiagnostic("colour upload: status " + std::to_string(result.status));
    });
    // The colour stays chosen locally even when it is not sent.
    if (!queued)
        logDiagnostic("colour upload: web worker busy, colour not sent");
}

}  // namespace

ParamsWindow::ParamsWindow(QWidget* owner)
    : QWidget(owner, Qt::Window),
      canvas_(kParamsWidth, kParamsHeight, QImage::Format_ARGB32),
      opening_(new QTimer(this)),
      tick_(new QTimer(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(kParamsWindowTitle);
    canvas_.fill(colourFromRef(kParamsBackground));
    const QRect main = owner ? owner->frameGeometry() : QRect();
    frames_ = paramsOpeningFrames(main.x(), main.y());
    connect(opening_, &QTimer::timeout, this, &ParamsWindow::openingStep);
    // The audio thread puts the default in place of a microphone that has gone, at a press.
    connect(tick_, &QTimer::timeout, this, [this] {
        if (shared().audio.selectedInputDevice != drawnSelection_)
            draw();
    });
    // The first frame's geometry is set before show, so the window appears at its starting point
    // and not at a default size.
    openingStep();
    show();
    opening_->start(kParamsOpeningStepMs);
}

ParamsWindow::~ParamsWindow()
{
    // The chooser, a child, outlives this part of the window: it must not call back into it.
    if (chooser_)
        chooser_->disconnect(this);
    clearReadyUnlessReopened(this, shared().windows.paramsWindow, shared().windows.paramsWindowReady);
}

void ParamsWindow::openingStep()
{
    if (nextFrame_ < frames_.size()) {
        const Rect& f = frames_[nextFrame_++];
        // The first frame is 0 x 0, so each side is kept at least 1.
        setGeometry(f.left, f.top, std::max(f.width(), 1), std::max(f.height(), 1));
        update();
        return;
    }
    // This branch runs on the tick after the last frame, so readiness comes one step later than
    // the last frame.
    opening_->stop();
    shared().windows.paramsWindowReady = true;
    draw();
    tick_->start(kParamsTickMs);
    if (QWidget* owner = parentWidget())
        owner->activateWindow();
}

void ParamsWindow::draw()
{
    SharedState& s = shared();
    if (!s.windows.paramsWindowReady)
        return;
    canvas_.fill(colourFromRef(kParamsBackground));
    // Recorded before drawing, so the tick compares against exactly the selection this drawing
    // used.
    drawnSelection_ = s.audio.selectedInputDevice;
    const AudioEndpoint input = shownInput();
    drawLabel(canvas_, inputDeviceHeading(drawnSelection_).c_str(), kInputHeadingX, kInputHeadingY, kParamsBackground);
    drawEndpointIcon(canvas_, input.iconName, kIconX, kInputIconY);
    drawLabel(canvas_, input.description, kNameX, kInputNameY, kParamsBackground);

    AudioEndpoint output;
    describeRenderEndpoint(nullptr, output);
    drawLabel(canvas_, "OUTPUT DEVICE", kOutputHeadingX, kOutputHeadingY, kParamsBackground);
    drawEndpointIcon(canvas_, output.iconName, kIconX, kOutputIconY);
    drawLabel(canvas_, output.description, kNameX, kOutputNameY, kParamsBackground);

    const Identity& id = s.identity;
    // The "Color: " line at (10, 380) sits just left of the colour box at x 60 and of its figures
    // at x 80.
    const ProfileLine profile[] = {
        {10, 260, id.profileFirstName, kWhite}, {10, 280, "City: ", kWhite},   {50, 280, id.profileCity, kWhite},
        {10, 300, id.profilePhrase, kYellow},   {10, 320, "-", kWhite},        {10, 340, id.profileEmail, kYellow},
        {10, 360, "User: ", kYellow},           {55, 360, id.profileFolder, kYellow}, {10, 380, "Color: ", kYellow},
    };
    for (const ProfileLine& line : profile)
        drawUtf8Text(canvas_, line.text, line.x, line.y, line.colour);

    // For example, colour 0x00FF8040 fills the box and writes "64.128.255" after it.
    const std::uint32_t colour = s.appearance.backgroundColour;
    QPainter(&canvas_).fillRect(toQRect(kColourBox),
                                colourFromRef(colour));
    drawUtf8Text(canvas_, colourComponentsText(colour).c_str(), kColourTextX, kColourTextY, kYellow);
    update();
}

void ParamsWindow::click(int x, int y)
{
    // The two areas do not overlap, so a click does at most one of the two things.
    if (kColourBox.contains(x, y))
        openColourChooser();
    if (kInputDeviceArea.contains(x, y))
        toggleInputDeviceWindow();
}

void ParamsWindow::openColourChooser()
{
    // chooser_ is a QPointer and becomes null when the dialog deletes itself on close, so a later
    // click can open a new one.
    if (chooser_)
        return;
    // Window-modal and without a nested event loop: the main window goes on (push-to-talk, its
    // timers), and closing this window takes the chooser with it.
    chooser_ = new QColorDialog(QColor(Qt::black), this);
    chooser_->setAttribute(Qt::WA_DeleteOnClose);
    chooser_->setWindowTitle(QString::fromUtf8(kColourChooserTitle));
    // The dialog's custom colours are static, so they are loaded from the shared list before each
    // opening and read back in chooserClosed.
    const auto& custom = shared().web.customColours;
    for (int i = 0; i < static_cast<int>(custom.size()); ++i)
        QColorDialog::setCustomColor(i, colourFromRef(custom[static_cast<std::size_t>(i)]));
    // colorSelected fires only on acceptance, so a cancel leaves the colour as it was.
    connect(chooser_, &QColorDialog::colorSelected, this, [this](const QColor& c) { colourChosen(colourRefOf(c)); });
    connect(chooser_, &QDialog::finished, this, &ParamsWindow::chooserClosed);
    chooser_->open();
}

// The network ring compares the new background with the one it last drew and repaints all its
// lamps.
void ParamsWindow::colourChosen(std::uint32_t colour)
{
    SharedState& s = shared();
    s.appearance.backgroundColour = colour;
    const std::uint16_t account = s.identity.accountNumber;
    // Guest accounts keep the colour locally and send nothing.
    if (account != kGuestAccountNumber)
        sendColour(colour, account);
}

void ParamsWindow::chooserClosed()
{
    auto& custom = shared().web.customColours;
    // The custom colours are read back even on a cancel, keeping any the user edited.
    for (int i = 0; i < static_cast<int>(custom.size()); ++i)
        custom[static_cast<std::size_t>(i)] = colourRefOf(QColorDialog::customColor(i));
    // Chosen or cancelled, both windows are painted again.
    if (MainWindow* main = mainWindow()) {
        // Queued, so the main window repaints from the event loop after the dialog's finished
        // signal has returned.
        QMetaObject::invokeMethod(main, [] { paintMainWindow(); }, Qt::QueuedConnection);
        main->activateWindow();
    }
    draw();
}

QColorDialog* ParamsWindow::colourChooser() const { return chooser_; }

void ParamsWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, canvas_);
}

void ParamsWindow::mousePressEvent(QMouseEvent* event)
{
    // Other buttons are ignored.
    if (event->button() == Qt::LeftButton)
        click(event->position().toPoint().x(), event->position().toPoint().y());
}

// Null when no params window is open or the shared pointer holds another widget type.
ParamsWindow* paramsWindow() { return dynamic_cast<ParamsWindow*>(shared().windows.paramsWindow); }

void toggleParamsWindow()
{
    toggleSecondaryWindow(shared().windows.paramsWindowOpen, shared().windows.paramsWindow, createParamsWindow);
}

}  // namespace tamovox
