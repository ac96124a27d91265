// Knob panel: the audio labels, the three knobs, the two icons and the codec label, once a second.
#include "panels.h"

#include "client/audio/volume.h"
#include "client/core/shared_state.h"
#include "client/imaging/draw_helpers.h"
#include "client/imaging/knob.h"
#include "client/imaging/labels.h"
#include "client/imaging/colours.h"
#include "layout.h"
#include "main_window.h"
#include "client/imaging/qt_rect.h"

#include <QPainter>

namespace tamovox {

namespace {
constexpr int kCodecLabelHeight = 12;
constexpr double kParamsKnobAngle = 180.0;
// Knobs, their dots and captions: from the first knob's left dot to the last knob's right dot.
constexpr Rect kKnobArea{10, 200, 280, 310};
}  // namespace

bool paintKnobPanel()
{
    SharedState& s = shared();
    MainWindow* window = mainWindow();
    if (!window || s.skin.knobArrow.isNull())
        return false;
    QImage& canvas = window->canvas();
    const std::uint32_t background = s.appearance.backgroundColour;
    // The sound server tells when a volume changes; while it cannot, the panel keeps asking.
    const KnobVolumes volumes = knobVolumes();
    const float micGain = volumes.capture;
    const float volume = volumes.render;
    const AudioKind kind = s.audio.receivedAudioKind;
    const KnobPanelPicture picture{micGain, volume, kind, background, window->repaintGeneration()};
    PanelCaches::KnobPanel& cache = s.panels.knobPanel;
    if (cache.complete && picture == cache.lastPicture)
        return !volumes.watched;
    cache.lastPicture = picture;
    cache.complete = false;

    drawLabel(canvas, "AUDIO LEFT", 245, 179, background);
    drawLabel(canvas, "AUDIO RIGHT", 415, 179, background);
    window->flush({245, 179, 520, 179 + kLabelHeight + 2});

    KnobContext context{&canvas, kKnobRowY, background, 1};
    const bool knobsDrawn =
        drawKnob(context, s.skin.knobParams, kParamsKnobAngle, 25, "PARAMS", s.layout.knobParams) &&
        drawKnob(context, s.skin.knobArrow, knobAngleOfVolume(micGain), 115, "MIC GAIN", s.layout.knobMicGain) &&
        drawKnob(context, s.skin.knobArrow, knobAngleOfVolume(volume), 205, "VOLUME", s.layout.knobVolume);
    window->flush(kKnobArea);
    if (!knobsDrawn)
        return true;  // the rest waits for a tick on which every knob could be drawn

    drawScaled(canvas, s.skin.documentationIcon, 315, 610, 30, 30);
    drawScaled(canvas, s.skin.speechIcon, 315, 550, 32, 32);
    window->flush({315, 550, 347, 640});

    const Rect& codec = s.layout.codecLabel;
    {
        QPainter painter(&canvas);
        painter.fillRect(toQRect(codec), colourFromRef(background));
    }
    const char* text = kind == AudioKind::Pcm ? "PCM" : kind == AudioKind::Opus ? "OPUS" : nullptr;
    if (text)
        drawCentredText(canvas, text, codec, kCodecLabelHeight, kYellow, background);
    window->flush(codec);
    cache.complete = true;
    return true;
}

}  // namespace tamovox
