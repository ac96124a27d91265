#include "speaker_panel.h"

#include "main_window.h"
#include "client/core/lifecycle_log.h"
#include "client/core/main_thread_jobs.h"
#include "client/core/shared_state.h"
#include "client/imaging/box_blur.h"
#include "client/imaging/colours.h"
#include "client/web/web_worker.h"
#include "client/imaging/qt_rect.h"

#include <QPainter>

#include <algorithm>
#include <string>

namespace tamovox {

namespace {

constexpr Rect kSpeakerStrip{10, 318, 310, 339};
constexpr int kSpeakerPictureX = 10;
constexpr int kSpeakerPictureY = 340;
constexpr Rect kPhraseArea{20, 620, 280, 640};
constexpr int kNobody = -1;  // no speaker shown: the next tick asks for whoever speaks

// Draws text from (x, y) and returns the right edge it reached: a long city or phrase runs past
// its rectangle and must be flushed too.
int drawUtf8Text(QPainter& painter, int x, int y, const char* text, std::uint32_t colour)
{
    painter.setPen(colourFromRef(colour));
    QRect drawn;
    painter.drawText(QRect(x, y, kMainWindowWidth - x, 24), Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(text), &drawn);
    return drawn.isEmpty() ? x : drawn.right() + 1;
}

struct SpeakerAnswer {
    int speaker = 0;
    bool withImage = false;
    bool withProfile = false;
    AccountFetch image;
    AccountFetch profile;
};

void showAnswer(const SpeakerAnswer& answer)
{
    WebShared& web = shared().web;
    web.speakerFetchUnderWay = false;
    panelInputChanged(kPanelSpeaker);  // its timer may have paused while the fetch was under way
    if (shared().channel.talkerId.load() != answer.speaker) {
        // Someone else speaks now: forget this one, so the next tick asks for the new speaker
        // and a return of this one is asked for again.
        web.lastImageNumber = kNobody;
        web.lastProfileNumber = kNobody;
        return;
    }
    if (answer.withImage && answer.image.http.hasBody())
        drawSpeakerPicture(answer.image.picture);
    if (answer.withProfile && answer.profile.http.hasBody())
        drawSpeakerProfile(answer.profile.profile);
}

}  // namespace

void drawSpeakerPicture(const QImage& picture)
{
    MainWindow* window = mainWindow();
    if (!window || picture.isNull())
        return;
    {
        QPainter painter(&window->canvas());
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(kSpeakerPictureX, kSpeakerPictureY, picture);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(colourFromRef(kRed), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(kSpeakerPictureX, kSpeakerPictureY, picture.width() - 1, picture.height() - 1);
    }
    window->flush({kSpeakerPictureX, kSpeakerPictureY, kSpeakerPictureX + picture.width(),
                   kSpeakerPictureY + picture.height()});
}

void drawSpeakerProfile(const ProfileTexts& profile)
{
    logDiagnostic(std::string("speaker profile: ") + profile.firstName + " | " + profile.city + " | " + profile.phrase);
    MainWindow* window = mainWindow();
    if (!window)
        return;
    Rect strip = kSpeakerStrip;
    Rect phraseArea = kPhraseArea;
    {
        QPainter painter(&window->canvas());
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.fillRect(toQRect(strip),
                         colourFromRef(shared().appearance.backgroundColour.load()));
        painter.setFont(skinFont(20));
        const int nameEnd = drawUtf8Text(painter, 15, 319, profile.firstName, kWhite);
        const int cityEnd = drawUtf8Text(painter, 170, 319, profile.city, kWhite);
        strip.right = std::max({strip.right, nameEnd, cityEnd});
    }
    boxBlur(window->canvas(), kPhraseArea);
    {
        QPainter painter(&window->canvas());
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(skinFont(20));
        phraseArea.right = std::max(phraseArea.right, drawUtf8Text(painter, kPhraseArea.left, kPhraseArea.top, profile.phrase, kYellow));
    }
    window->flush(strip);
    window->flush(phraseArea);
}

bool speakerFetchTick()
{
    SharedState& s = shared();
    if (s.web.speakerFetchUnderWay)
        return false;
    const int speaker = s.channel.talkerId.load();
    // A full repaint wiped the picture: ask for it again.
    const bool repainted = s.appearance.repaintRefetch.exchange(false);
    SpeakerAnswer request;
    request.speaker = speaker;
    request.withImage = repainted || speaker != s.web.lastImageNumber;
    request.withProfile = speaker != s.web.lastProfileNumber;  // the repaint keeps the strip
    if (!request.withImage && !request.withProfile)
        return false;
    const std::string machineId = s.identity.machineId;
    const std::string version = s.identity.clientVersion;
    const bool queued = runOnWebWorker([request, machineId, version]() mutable {
        if (request.withImage)
            request.image = fetchAccount(request.speaker, FetchKind::SpeakerImage, machineId, version);
        if (request.withProfile)
            request.profile = fetchAccount(request.speaker, FetchKind::SpeakerProfile, machineId, version);
        postToMainThread([answer = std::move(request)] { showAnswer(answer); });
    });
    if (!queued)
        return true;  // the worker is gone: try again on the next tick
    s.web.speakerFetchUnderWay = true;
    s.web.lastImageNumber = speaker;
    s.web.lastProfileNumber = speaker;
    return true;
}

}  // namespace tamovox
