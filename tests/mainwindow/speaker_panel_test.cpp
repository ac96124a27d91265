// The speaker's texts reach the screen whole: a long city or phrase runs past its rectangle, and
// the part outside must be repainted at once too, not at some later full repaint.
#include "tests/mainwindow/window_fixture.h"

#include "client/mainwindow/speaker_panel.h"

#include <QEvent>
#include <QPaintEvent>
#include <QRegion>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class PaintedRegion : public QObject {
public:
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

TEST(SpeakerPanel, LongCityAndPhraseAreRepaintedWhole)
{
    tamovox::MainWindow* window = test::openWindow();
    QApplication::processEvents();  // the first full paint, out of the way
    PaintedRegion painted;
    window->installEventFilter(&painted);

    tamovox::ProfileTexts profile;
    std::strcpy(profile.firstName, "Jean");
    std::strcpy(profile.city, "Saint-Rémy-de-Provence-sur-Mer");
    std::strcpy(profile.phrase, "Bonjour à tous les amis de la radio");
    tamovox::drawSpeakerProfile(profile);
    QApplication::processEvents();
    window->removeEventFilter(&painted);

    // Where the long texts end, well past the strip (x 310) and the phrase band (x 280).
    EXPECT_TRUE(painted.region.contains(QPoint(340, 328))) << "the city's end";
    EXPECT_TRUE(painted.region.contains(QPoint(300, 630))) << "the phrase's end";
    EXPECT_FALSE(painted.region.contains(QPoint(450, 500))) << "only the texts, not the whole window";
}

}  // namespace
