// The painted main window, checked at points taken from the layout: lamps, close cross, logo,
// outlines, meters and bars; and the pure tables the panels use.
#include "window_fixture.h"

#include "client/mainwindow/vu_meters.h"
#include "client/mainwindow/animation.h"
#include "client/mainwindow/input.h"
#include "client/mainwindow/panels.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

namespace {

using namespace tamovox;

const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kNeedle(80, 80, 255);

// The skin's own colour for a lamp, read at (7, 7) of its bitmap. Lamps are checked on the canvas
// 7 pixels in from their positions, so ring lamp 4 at (380, 380) is sampled at (387, 387).
QColor lampColour(Lamp lamp) { return QColor(shared().skin.lamps[lampBitmapIndex(lamp)].pixel(7, 7)); }

// Scans the rect half-open, left to right - 1 and top to bottom - 1, and stops at the first exact
// match.
bool anyPixel(const QImage& image, const Rect& r, const QColor& colour)
{
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (QColor(image.pixel(x, y)) == colour)
                return true;
    return false;
}

// Sum of the channel differences: (60, 90, 250) against the needle's (80, 80, 255) gives 20 + 10 +
// 5 = 35, within the left needle's tolerance of 40.
int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(MainWindowPaint, KnownStateGivesLayoutPixels)
{
    MainWindow* window = test::openWindow();
    SharedState& s = shared();
    // Lamp bitmaps 1 to 6 must be loaded before any lamp colour below can be compared.
    for (int code = 1; code <= 6; ++code)
        ASSERT_FALSE(s.skin.lamps[static_cast<std::size_t>(code)].isNull()) << code;
    s.lamps.peer = Lamp::Red;
    s.lamps.https = Lamp::DarkRed;
    s.lamps.transmit = Lamp::Green;
    s.lamps.voiceLink = Lamp::Yellow;
    s.lamps.supervisorLink = Lamp::Blue;
    s.lamps.tcp = Lamp::DarkBlue;
    s.lamps.receptionErrorCount = 3;
    s.lamps.activity[0] = Lamp::Blue;
    s.lamps.activity[4] = Lamp::Red;
    s.lamps.activity[8] = Lamp::Green;
    s.audio.meterAngle[0] = 270;  // straight up
    s.audio.meterAngle[1] = 0;    // nothing computed yet: 218
    // As the VuMeters test below shows, 1280 colours columns 0 to 9 and leaves column 10 white.
    // 19200 fills the right bar out to red at column 149.
    s.audio.barLevel[0] = 1280;   // ten columns
    s.audio.barLevel[1] = 19200;  // full
    s.audio.receivedAudioKind = AudioKind::Opus;
    paintMainWindow();
    paintNetworkRing();
    // Painting the ring once with lamp 0 blue and again with it off checks that a repaint erases a
    // lamp that went out. The case list expects black at (427, 427).
    s.lamps.activity[0] = Lamp::Off;  // the blue lamp drawn there must go out
    paintNetworkRing();
    paintLampPanel();
    paintKnobPanel();
    paintHelpLine();
    paintStatusBox();
    auto* left = static_cast<VuMeterWindow*>(s.windows.vuMeterLeft);
    auto* right = static_cast<VuMeterWindow*>(s.windows.vuMeterRight);
    ASSERT_TRUE(left && right);
    left->redraw();
    right->redraw();
    const QImage& c = window->canvas();

    struct Case {
        const char* what;
        const QImage& image;
        int x, y;
        QColor expected;
        // Only the two needle cases set a tolerance; every other point must match exactly.
        int tolerance = 0;
    } cases[] = {
        {"window outline", c, 1, 365, kYellow},
        {"status box outline left", c, 11, 685, kYellow},
        {"status box outline right", c, 538, 685, kYellow},
        {"status box inside", c, 30, 700, kBlack},
        {"close cross normal", c, 525, 25, kRed},
        {"help line frame", c, 8, 55, kYellow},
        {"help line inside corner", c, 11, 46, kBlack},
        {"P2P red", c, 427, 277, lampColour(Lamp::Red)},
        {"HTTPS dark red", c, 317, 277, lampColour(Lamp::DarkRed)},
        {"TX-RX green", c, 377, 277, lampColour(Lamp::Green)},
        {"UDP yellow", c, 317, 227, lampColour(Lamp::Yellow)},
        {"SVC blue", c, 347, 227, lampColour(Lamp::Blue)},
        {"TCP dark blue", c, 377, 227, lampColour(Lamp::DarkBlue)},
        {"error level 0 dark blue", c, 427, 227, lampColour(Lamp::DarkBlue)},
        {"error level 3 yellow", c, 481, 227, lampColour(Lamp::Yellow)},
        {"ring lamp 0 out", c, 427, 427, kBlack},
        {"ring lamp 4 red", c, 387, 387, lampColour(Lamp::Red)},
        {"ring lamp 8 green", c, 427, 347, lampColour(Lamp::Green)},
        {"ring lamp 12 blue", c, 467, 387, lampColour(Lamp::Blue)},
        {"left bar column 0", c, 200, 170, QColor(0, 255, 0)},
        {"left bar column 9 filled", c, 209, 170, QColor(21, 255, 0)},
        {"left bar column 10 white", c, 210, 175, kWhite},
        {"right bar column 120", c, 490, 166, QColor(255, 128, 0)},
        {"right bar column 149 red", c, 519, 170, kRed},
        {"left needle straight up", left->canvas(), 75, 30, kNeedle, 40},
        {"right needle up-left", right->canvas(), 47, 62, kNeedle, 60},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_LE(distance(test::pixel(k.image, k.x, k.y), k.expected), k.tolerance)
            << test::pixel(k.image, k.x, k.y).name().toStdString() << " expected " << k.expected.name().toStdString();
    }
    // The right meter's angle of 0 becomes 218, so its needle must not reach the point the left
    // needle covers at 270.
    EXPECT_NE(distance(test::pixel(right->canvas(), 75, 30), kNeedle), 0) << "right needle is not straight up";

    struct Area {
        const char* what;
        Rect rect;
        QColor colour;
        bool present;
    } areas[] = {
        {"logo is yellow", {125, 15, 425, 35}, kYellow, true},
        {"credit line is yellow", {390, 610, 535, 650}, kYellow, true},
        {"codec label OPUS", {334, 179, 384, 194}, kYellow, true},
        {"version line is white", {430, 605, 520, 619}, kWhite, true},
    };
    for (const Area& a : areas) {
        SCOPED_TRACE(a.what);
        EXPECT_EQ(anyPixel(c, a.rect, a.colour), a.present);
    }
    EXPECT_TRUE(s.appearance.repaintRefetch.load());

    // No codec: the label area is background only.
    s.audio.receivedAudioKind = AudioKind::None;
    // Repainting only the knob panel must clear the OPUS label, so every pixel of the label rect
    // is checked.
    paintKnobPanel();
    for (int y = 179; y < 194; ++y)
        for (int x = 334; x < 384; ++x)
            ASSERT_EQ(test::pixel(c, x, y), kBlack) << x << "," << y;
}

// Each step draws only what changed since the frame before, yet the canvas must show each frame
// whole, also after a full repaint painted over the animation between two steps.
TEST(MainWindowPaint, AnimationStepsLeaveEachFrameWholeOnTheCanvas)
{
    MainWindow* window = test::openWindow();
    const AnimationFrames animation = readAnimationFrames(kAnimationFile);
    ASSERT_GE(animation.frames.size(), 2u) << "the skin's animation";
    const auto count = static_cast<int>(animation.frames.size());
    // A changed rect smaller than a whole frame means a step draws only part of a frame, which is
    // what the loop below tests.
    EXPECT_LT(animation.changed[1].width() * animation.changed[1].height(), kAnimationSide * kAnimationSide)
        << "the skin's frames differ in part only: steps draw less than a frame";
    loadAnimation();
    ASSERT_NE(shared().timers.animation, nullptr);
    shared().timers.animation->stop();  // stepped by hand
    // Covers two full passes through the frames plus two steps, with a full repaint after the
    // first pass and one more step. This way the wrap from the last frame to the first and a step
    // right after a repaint are both checked.
    for (int step = 0; step < 2 * count + 2; ++step) {
        SCOPED_TRACE(step);
        if (step == count + 1)
            paintMainWindow();
        // Read before the step, since it is the frame that step draws.
        const int shown = animationNextFrame();
        animationStep();
        // The animation sits at (350, 450) on the canvas. Both sides are converted to RGB32 so
        // only the pixels are compared, not the formats.
        const QImage drawn = window->canvas().copy(350, 450, kAnimationSide, kAnimationSide).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(drawn, animation.frames[static_cast<std::size_t>(shown)].convertToFormat(QImage::Format_RGB32));
    }
}

TEST(MainWindowPaint, CloseCrossTurnsHotAndBackOnlyWhenEnabled)
{
    MainWindow* window = test::openWindow();
    const QImage& c = window->canvas();
    // (200, 400) is away from the cross and (525, 25) is on it: red at rest, yellow while hovered.
    handleMouseMove(200, 400);
    EXPECT_EQ(test::pixel(c, 525, 25), kRed);
    handleMouseMove(525, 25);
    EXPECT_EQ(test::pixel(c, 525, 25), kYellow);
    handleMouseMove(200, 400);
    EXPECT_EQ(test::pixel(c, 525, 25), kRed);

    shared().appearance.closeCrossEnabled = false;
    // With the cross disabled, a full paint leaves only black there, and hovering must not bring
    // it back.
    paintMainWindow();
    handleMouseMove(525, 25);
    EXPECT_EQ(test::pixel(c, 525, 25), kBlack);
    handleMouseMove(200, 400);
    EXPECT_EQ(test::pixel(c, 525, 25), kBlack);
}

TEST(MainWindowPaint, FocusLampsFollowTheActiveWindow)
{
    MainWindow* window = test::openWindow();
    window->activateWindow();
    QApplication::processEvents();
    // Some platform plugins never make a window active, and then the focus lamps cannot be tested.
    if (QApplication::activeWindow() != window)
        GTEST_SKIP() << "this platform plugin does not activate windows";
    paintLampPanel();
    // Both focus lamps, at (132, 25) and (416, 25), are green while the main window is active and
    // red once another window takes focus.
    EXPECT_EQ(test::pixel(window->canvas(), 132, 25), lampColour(Lamp::Green));
    EXPECT_EQ(test::pixel(window->canvas(), 416, 25), lampColour(Lamp::Green));
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    paintLampPanel();
    EXPECT_EQ(test::pixel(window->canvas(), 132, 25), lampColour(Lamp::Red));
    EXPECT_EQ(test::pixel(window->canvas(), 416, 25), lampColour(Lamp::Red));
}

TEST(MainWindowPaint, ChannelPanelShowsTheDigitOnlyOffChannelZero)
{
    MainWindow* window = test::openWindow();
    const QImage& digit = shared().skin.channel[3];
    // A bright pixel of digit 3, where the frame background is dark.
    QPoint lit;
    // Looks for the first pixel of digit 3 whose red exceeds 200. The break leaves the row, and
    // the outer condition then ends the search.
    for (int y = 0; y < digit.height() && lit.isNull(); ++y)
        for (int x = 0; x < digit.width(); ++x)
            if (QColor(digit.pixel(x, y)).red() > 200) {
                lit = {x, y};
                break;
            }
    ASSERT_FALSE(lit.isNull());
    // The digit is drawn with its top-left corner at (50, 100), so the lit pixel is shifted by
    // that much.
    const QPoint at(50 + lit.x(), 100 + lit.y());
    // Port 30003 must show the digit inside the red channel frame; port 30000 must leave that
    // pixel without it.
    shared().channel.channelPort = 30003;
    paintChannelPanel();
    EXPECT_EQ(test::pixel(window->canvas(), at.x(), at.y()), QColor(digit.pixel(lit)));
    EXPECT_EQ(test::pixel(window->canvas(), 10, 120), kRed) << "channel frame";
    shared().channel.channelPort = 30000;
    paintChannelPanel();
    EXPECT_NE(test::pixel(window->canvas(), at.x(), at.y()), QColor(digit.pixel(lit)));
}

TEST(StatusPanels, NetworkRingPositionsAreTheSkinsCircle)
{
    // A circle of radius 40 around (420, 380), going clockwise on screen from the bottom: place 0
    // at (420, 420), 4 at the left (380, 380), 8 at the top (420, 340) and 12 at the right (460,
    // 380).
    const int xs[16] = {420, 405, 392, 384, 380, 384, 392, 405, 420, 435, 448, 456, 460, 456, 448, 435};
    const int ys[16] = {420, 416, 408, 395, 380, 365, 352, 344, 340, 344, 352, 365, 380, 395, 408, 416};
    const auto points = networkRingPositions();
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(points[static_cast<std::size_t>(k)].x, xs[k]);
        EXPECT_EQ(points[static_cast<std::size_t>(k)].y, ys[k]);
    }
}

TEST(StatusPanels, ErrorLevelLampsPerCount)
{
    // Dark blue is the unlit slot; one lamp lights per count, all red once reception is lost.
    constexpr Lamp o = Lamp::DarkBlue;
    struct Case {
        int count;
        std::array<Lamp, 5> lamps;
    } cases[] = {
        {0, {Lamp::Green, o, o, o, o}}, {1, {o, Lamp::Green, o, o, o}}, {2, {o, o, Lamp::Green, o, o}},
        {3, {o, o, o, Lamp::Yellow, o}}, {4, {o, o, o, o, Lamp::Red}},   {5, {o, o, o, o, o}},
        {99, {Lamp::Red, Lamp::Red, Lamp::Red, Lamp::Red, Lamp::Red}},   {-1, {o, o, o, o, o}},
    };
    // Counts 0 to 4 light one slot each, green up to 2, yellow at 3 and red at 4. A count of 5 or
    // a negative count lights none, and 99 turns all five red.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(errorLevelLamps(c.count), c.lamps);
    }
}

TEST(VuMeters, NeedleAngleAndBarColours)
{
    struct Angle {
        int meter, needle;
    } angles[] = {{0, 218}, {217, 218}, {218, 218}, {270, 270}, {320, 320}, {321, 218}, {-5, 218}};
    // Angles from 218 to 320 pass through unchanged; anything outside that range, 0 and negatives
    // included, becomes 218.
    for (const Angle& a : angles) {
        SCOPED_TRACE(a.meter);
        EXPECT_EQ(needleAngle(a.meter), a.needle);
    }
    // 1280 colours exactly columns 0..9; 0 none; 32767 every column, red from column 135.
    EXPECT_NE(levelBarColumnColour(9, 1280), 0xFFFFFFFFu);
    EXPECT_EQ(levelBarColumnColour(10, 1280), 0xFFFFFFFFu);
    EXPECT_EQ(levelBarColumnColour(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(levelBarColumnColour(0, -400), 0xFFFFFFFFu);
    // Colours are ARGB words: 0xFFFF0000 is opaque red and 0xFFFFFFFF is the white of an unlit
    // column.
    EXPECT_EQ(levelBarColumnColour(149, 32767), 0xFFFF0000u);
    EXPECT_EQ(levelBarColumnColour(135, 32767), 0xFFFF0100u) << "135 / 150 in single precision lies just below 0.9";
    EXPECT_EQ(levelBarColumnColour(136, 32767), 0xFFFF0000u);
    // This mask keeps alpha, red and blue, so green may vary while red must be full. The next mask
    // keeps alpha, green and blue for the band where green is full and red may vary.
    EXPECT_EQ(levelBarColumnColour(134, 32767) & 0xFFFF00FFu, 0xFFFF0000u) << "yellow to red band";
    EXPECT_EQ(levelBarColumnColour(104, 32767) & 0xFF00FFFFu, 0xFF00FF00u) << "green to yellow band";
}

}  // namespace
