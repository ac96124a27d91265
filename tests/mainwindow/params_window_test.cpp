// The params window and the input device window, offscreen over the in-memory sound backend:
// where the params window grows, what it draws (devices with their icons, profile, colour), the
// colour chooser repainting the main window, and a microphone chosen in the input device window.
#include "window_fixture.h"

#include "client/audio/input_devices.h"
#include "client/imaging/colours.h"
#include "client/mainwindow/input_device_window.h"
#include "client/mainwindow/params_layout.h"
#include "client/mainwindow/params_window.h"
#include "client/mainwindow/window_toggles.h"
#include "client/platform/audio_backend_memory.h"

#include <QColorDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace tamovox {
namespace {

// The params window's own background: an icon square left undrawn keeps this colour, which is how
// the tests tell a missing icon from a drawn one.
const QColor kParamsRed(255, 0, 0);
// Top-left corners of the input and output icon squares, 130 pixels apart on the same column.
constexpr int kIconCornerX = 51, kInputIconCornerY = 31, kOutputIconCornerY = 161;
constexpr int kMainBackgroundX = 150, kMainBackgroundY = 520;  // nothing but the background there

// Checks ready before pumping any events, so a condition already true returns at once; otherwise
// events run in slices of at most 10 ms until ready holds or 10 s pass, when it returns false.
bool processEventsUntil(const std::function<bool()>& ready)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > 10000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Each text is copied with snprintf into the endpoint's fixed array, so a longer one is cut to fit
// and still ends in a terminator; the "%s" format keeps a % in a device name from being read as a
// directive.
AudioEndpoint endpoint(const char* device, const char* description, const char* icon)
{
    AudioEndpoint e;
    std::snprintf(e.device, sizeof e.device, "%s", device);
    std::snprintf(e.description, sizeof e.description, "%s", description);
    std::snprintf(e.iconName, sizeof e.iconName, "%s", icon);
    return e;
}

TEST(ParamsLayout, GrowsFromTheMainWindowsLeftEdgeThenDownward)
{
    const std::vector<Rect> frames = paramsOpeningFrames(500, 100);
    ASSERT_EQ(frames.size(), 21u + 26u);  // 0 to 200 by 10, then 200 to 450 by 10
    // Read with the same field order as the pixel loops below (left, top, right, bottom): the
    // first frame is empty at x 500, 200 below y 100; each step moves left and top out by 10 until
    // 200 by 200 at frames[20], then only the bottom grows, to 550.
    EXPECT_EQ(frames.front(), (Rect{500, 300, 500, 300}));
    EXPECT_EQ(frames[1], (Rect{490, 290, 500, 300}));
    EXPECT_EQ(frames[20], (Rect{300, 100, 500, 300}));
    EXPECT_EQ(frames.back(), (Rect{300, 100, 500, 550}));

    struct Case {
        int selected;
        const char* heading;
    } headings[] = {{-1, "INPUT DEVICE (Default)"}, {2, "INPUT DEVICE (2)          "}, {14, "INPUT DEVICE (14)          "}};
    for (const Case& c : headings)
        EXPECT_EQ(inputDeviceHeading(c.selected), c.heading);

    struct Colour {
        std::uint32_t ref;
        const char* text;
    } colours[] = {{0x000000, "0.0.0"}, {0x0000FF, "255.0.0"}, {0x00FF00, "0.255.0"}, {0x123456, "86.52.18"}};
    for (const Colour& c : colours)
        EXPECT_EQ(colourComponentsText(c.ref), c.text);
}

class ParamsWindowTest : public ::testing::Test {
protected:
    MainWindow* main = nullptr;

    void SetUp() override
    {
        main = test::openWindow();
        // Two inputs and a default input that repeats the second, whose icon name no theme can
        // supply, and one output; the input table is reset next so it is rebuilt from this list.
        memory_audio::setEndpoints({endpoint("headset", "Casque USB", "audio-headset"),
                                    endpoint("builtin", "Micro intégré", "no-such-icon-for-tamovox")},
                                   endpoint("builtin", "Micro intégré", "no-such-icon-for-tamovox"),
                                   endpoint("speaker", "Haut-parleurs", "audio-card"));
        resetInputDeviceTable();
        std::snprintf(shared().identity.profileFirstName, 64, "%s", "René");
        shared().appearance.backgroundColour = 0x00FF0000;  // blue
        setAccountNumber(kGuestAccountNumber);  // nothing goes to a web server from here
    }

    void TearDown() override
    {
        // QPointer clears itself when its widget is deleted, so the wait below ends only once both
        // windows are destroyed, not merely hidden.
        QPointer<QWidget> params = shared().windows.paramsWindow;
        QPointer<QWidget> input = shared().windows.inputDeviceWindow;
        if (shared().windows.inputDeviceWindowOpen)
            toggleInputDeviceWindow();
        if (shared().windows.paramsWindowOpen)
            toggleParamsWindow();
        EXPECT_TRUE(processEventsUntil([&] { return params.isNull() && input.isNull(); }));
        EXPECT_FALSE(shared().windows.paramsWindowOpen);
        EXPECT_FALSE(shared().windows.inputDeviceWindowOpen);
    }

    ParamsWindow* openParams()
    {
        toggleParamsWindow();
        ParamsWindow* window = paramsWindow();
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // returning void; callers check the result with ASSERT_NE.
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(processEventsUntil([] { return shared().windows.paramsWindowReady.load(); }));
        return window;
    }

    // A drawn icon's corner pixel matches the palette's window colour, so this is what the icon
    // checks expect once a theme icon is painted.
    static QColor menuColour() { return QGuiApplication::palette().color(QPalette::Window); }
};

TEST_F(ParamsWindowTest, ShowsTheDevicesTheProfileAndTheColour)
{
    ParamsWindow* window = openParams();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Tamo-Vox Params");
    const QRect mainFrame = main->frameGeometry();
    // The final frame of the opening sequence: 200 to the left of the main frame, same top, 200
    // wide and 450 high.
    EXPECT_EQ(window->geometry(), QRect(mainFrame.x() - 200, mainFrame.y(), 200, 450));

    const QImage& canvas = window->canvas();
    EXPECT_EQ(canvas.pixelColor(kIconCornerX, kInputIconCornerY), kParamsRed) << "no such icon: its square stays undrawn";
    EXPECT_EQ(canvas.pixelColor(kIconCornerX, kOutputIconCornerY), menuColour()) << "the speaker's icon from the theme";
    EXPECT_EQ(canvas.pixelColor(kColourBox.left + 7, kColourBox.top + 7), QColor(0, 0, 255)) << "the colour box";
    // Texts drawn where they belong: white in the heading, the names and the first name.
    for (const Rect& r : {Rect{50, 10, 190, 24}, Rect{20, 100, 120, 114}, Rect{20, 230, 120, 244}, Rect{10, 260, 60, 280}}) {
        // Both loop conditions test !white, so the scan stops at the first white pixel found in
        // the rectangle.
        bool white = false;
        for (int y = r.top; y < r.bottom && !white; ++y)
            for (int x = r.left; x < r.right && !white; ++x)
                white = canvas.pixelColor(x, y) == QColor(255, 255, 255);
        EXPECT_TRUE(white) << "nothing white in " << r.left << "," << r.top;
    }
    // grab() renders the widget as it is displayed, showing the canvas reached the screen and not
    // just the image.
    const QImage shown = window->grab().toImage();
    EXPECT_EQ(shown.pixelColor(kColourBox.left + 7, kColourBox.top + 7), QColor(0, 0, 255)) << "on the screen";
}

TEST_F(ParamsWindowTest, TheChosenColourRepaintsTheMainWindowAtOnceAndCancelChangesNothing)
{
    ParamsWindow* window = openParams();
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* label;
        bool confirm;
        QColor colour;
        std::uint32_t expected;
    } cases[] = {
        {"green confirmed", true, QColor(0, 255, 0), 0x0000FF00},
        {"red picked, then cancelled", false, QColor(255, 0, 0), 0x0000FF00},
        {"a mixed colour", true, QColor(0x12, 0x34, 0x56), 0x00563412},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Taken before the click, so the wait below only succeeds on a repaint caused by this
        // case, cancelled ones included.
        const int generation = main->repaintGeneration();
        window->click(kColourBox.left + 5, kColourBox.top + 5);
        QColorDialog* chooser = window->colourChooser();
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(chooser->isVisible());
        // Whatever colour is current, each chooser opens on black.
        EXPECT_EQ(chooser->currentColor(), QColor(Qt::black)) << "the chooser starts from black";
        // Stored with red in the low byte, hence 0x00030201 in the check below, whether the case
        // confirms or cancels.
        QColorDialog::setCustomColor(0, QColor(1, 2, 3));
        chooser->setCurrentColor(c.colour);
        if (c.confirm)
            chooser->accept();
        else
            chooser->reject();
        ASSERT_TRUE(processEventsUntil([&] { return main->repaintGeneration() > generation; })) << "the main window was not repainted";
        // A cancel leaves the colour confirmed before it, green 0x0000FF00 in the second case.
        EXPECT_EQ(shared().appearance.backgroundColour, c.expected);
        EXPECT_EQ(main->canvas().pixelColor(kMainBackgroundX, kMainBackgroundY), colourFromRef(c.expected));
        EXPECT_EQ(window->canvas().pixelColor(kColourBox.left + 7, kColourBox.top + 7), colourFromRef(c.expected));
        EXPECT_EQ(shared().web.customColours[0], 0x00030201u) << "the chooser's own colours are kept";
        // The chooser must be gone before the next case clicks, so that click opens a fresh one.
        EXPECT_TRUE(processEventsUntil([&] { return window->colourChooser() == nullptr; }));
    }
    // The params window closed while its chooser is open takes the chooser with it.
    window->click(kColourBox.left + 5, kColourBox.top + 5);
    QPointer<QColorDialog> chooser = window->colourChooser();
    ASSERT_FALSE(chooser.isNull());
    toggleParamsWindow();
    EXPECT_TRUE(processEventsUntil([&] { return chooser.isNull() && paramsWindow() == nullptr; }));
    // Closing with the chooser open keeps the last confirmed colour, not the chooser's current
    // one.
    EXPECT_EQ(shared().appearance.backgroundColour, 0x00563412u);
}

TEST_F(ParamsWindowTest, TheInputDeviceWindowChoosesTheMicrophoneAndTheParamsWindowShowsIt)
{
    ParamsWindow* window = openParams();
    ASSERT_NE(window, nullptr);
    // The same spot toggles the input device window: the first click opens it, the next closes it.
    window->click(10, 10);
    InputDeviceWindow* input = inputDeviceWindow();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->windowTitle(), "Tamo-Vox Input device");
    const QRect mainFrame = main->frameGeometry();
    // 300 to the left of the main frame and 200 below its top, 400 by 500.
    EXPECT_EQ(input->geometry(), QRect(mainFrame.x() - 300, mainFrame.y() + 200, 400, 500));
    ASSERT_EQ(input->buttons().size(), static_cast<std::size_t>(kInputDeviceEntries));
    EXPECT_EQ(input->buttons()[0]->text(), "Casque USB");
    EXPECT_EQ(input->buttons()[1]->text(), QString::fromUtf8("Micro intégré"));
    // The list always holds kInputDeviceEntries buttons; past the two real devices they read this
    // fixed text.
    EXPECT_EQ(input->buttons()[14]->text(), "Windows Driver") << "the entries without a device";
    EXPECT_EQ(input->buttons()[3]->geometry(), QRect(10, 100, 350, 25));
    for (const QRadioButton* b : input->buttons())
        EXPECT_FALSE(b->isChecked()) << "the default is chosen: no button is checked";

    // The heading with the default chosen, kept to compare after choosing and after the device
    // vanishes.
    const QImage heading = window->canvas().copy(50, 10, 150, 16);
    QPointer<QWidget> closing = input;
    input->buttons()[0]->click();
    ASSERT_TRUE(processEventsUntil([&] { return closing.isNull(); })) << "a click closes the window";
    EXPECT_FALSE(shared().windows.inputDeviceWindowOpen);
    // Index 0 is the first button, the headset; the chosen source then reads back as its device
    // name.
    EXPECT_EQ(shared().audio.selectedInputDevice, 0);
    char chosen[kInputDeviceNameBytes];
    ASSERT_TRUE(chosenInputSource(chosen, sizeof chosen));
    EXPECT_STREQ(chosen, "headset");
    // The headset's theme icon is drawn, so its corner turns from kParamsRed to the palette
    // colour.
    EXPECT_TRUE(processEventsUntil([&] { return window->canvas().pixelColor(kIconCornerX, kInputIconCornerY) == menuColour(); }))
        << "the params window shows the headset's icon";
    EXPECT_NE(window->canvas().copy(50, 10, 150, 16), heading) << "the heading names the device number";

    // Opened again: the chosen one is checked; the same click closes it.
    window->click(10, 10);
    input = inputDeviceWindow();
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->buttons()[0]->isChecked());
    EXPECT_FALSE(input->buttons()[1]->isChecked());
    closing = input;
    window->click(10, 10);
    EXPECT_TRUE(processEventsUntil([&] { return closing.isNull(); }));

    // The headset goes away before the next press: the audio thread gives way to the default,
    // and the params window follows within its tick.
    forgetVanishedInputSource("headset");
    // The fallback default is the device with no icon, so its square goes back to kParamsRed and
    // the heading to its saved image.
    EXPECT_TRUE(processEventsUntil([&] { return window->canvas().pixelColor(kIconCornerX, kInputIconCornerY) == kParamsRed; }));
    EXPECT_EQ(window->canvas().copy(50, 10, 150, 16), heading);
}

}  // namespace
}  // namespace tamovox
