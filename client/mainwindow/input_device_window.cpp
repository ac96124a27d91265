/*
 * Opens a grey window beside the main window with one radio button per input device entry, checked
 * on the selected one. A click selects that device and closes the window, and its destruction asks
 * the params window to redraw.
 */
#include "input_device_window.h"

#include "main_window.h"
#include "params_window.h"
#include "window_toggles.h"
#include "client/audio/input_devices.h"
#include "client/core/shared_state.h"

#include <QMetaObject>
#include <QRadioButton>

namespace tamovox {

namespace {

const QColor kGrey(127, 127, 127);
constexpr int kLeftOfMain = 300;   // opens this far left of the main window
constexpr int kBelowMainTop = 200;
constexpr int kButtonX = 10, kButtonTop = 10, kButtonStep = 30;
constexpr int kButtonWidth = 350, kButtonHeight = 25;

QWidget* createInputDeviceWindow() { return new InputDeviceWindow(mainWindow()); }

}  // namespace

InputDeviceWindow::InputDeviceWindow(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kInputDeviceWindowTitle);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, kGrey);
    setPalette(grey);
    setAutoFillBackground(true);
    const QRect main = owner ? owner->frameGeometry() : QRect();
    // Placed 300 pixels left of the main window's frame and 200 below its top; with no owner, that
    // is (-300, 200).
    setGeometry(main.x() - kLeftOfMain, main.y() + kBelowMainTop, kInputDeviceWindowWidth, kInputDeviceWindowHeight);

    // The table is refreshed before its names and selected index are read.
    refreshInputDeviceTable();
    const AudioShared& audio = shared().audio;
    const int selected = audio.selectedInputDevice;
    for (int i = 0; i < kInputDeviceEntries; ++i) {
        auto* button = new QRadioButton(QString::fromUtf8(audio.inputDevices[static_cast<std::size_t>(i)].endpointName), this);
        button->setAutoExclusive(false);  // the window closes on any click: no button needs to uncheck another
        // Entry i stands at y = 10 + 30 i, so entry 0 is at 10 and entry 3 is at 100.
        button->setGeometry(kButtonX, kButtonTop + kButtonStep * i, kButtonWidth, kButtonHeight);
        // A selected index outside the entries leaves every button unchecked.
        button->setChecked(i == selected);
        connect(button, &QRadioButton::clicked, this, [this, i] { choose(i); });
        buttons_.push_back(button);
    }
    show();
    if (owner)
        owner->activateWindow();
}

InputDeviceWindow::~InputDeviceWindow()
{
    // The params window shows the choice: it draws its device line again (unless it goes first).
    if (ParamsWindow* params = paramsWindow())
        QMetaObject::invokeMethod(params, [params] { params->draw(); }, Qt::QueuedConnection);
}

void InputDeviceWindow::choose(int entry)
{
    // WA_DeleteOnClose makes close() delete the window, which runs the destructor and its queued
    // params redraw.
    selectInputDevice(entry);
    close();
}

InputDeviceWindow* inputDeviceWindow() { return dynamic_cast<InputDeviceWindow*>(shared().windows.inputDeviceWindow); }

void toggleInputDeviceWindow()
{
    toggleSecondaryWindow(shared().windows.inputDeviceWindowOpen, shared().windows.inputDeviceWindow, createInputDeviceWindow);
}

}  // namespace tamovox
