// The params window: the microphone and the speaker in use with their icons, the user's own
// profile, and the background colour, which a click on its box changes through the colour
// chooser (sent to the web server on the web worker). A click in its top-left area opens the
// input device window. It grows out of the main window's left side. Main thread only.
#pragma once

#include "client/core/rect.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <vector>

class QColorDialog;
class QTimer;

namespace tamovox {

inline constexpr const char* kParamsWindowTitle = "Tamo-Vox Params";
inline constexpr int kParamsOpeningStepMs = 20;
inline constexpr int kParamsTickMs = 1000;  // looks whether the selected microphone changed

class ParamsWindow : public QWidget {
public:
    explicit ParamsWindow(QWidget* owner);
    ~ParamsWindow() override;

    const QImage& canvas() const { return canvas_; }
    // Draws everything again from the current devices, profile and colour; nothing before the
    // opening has finished.
    void draw();
    // A left click at (x, y) in the window.
    void click(int x, int y);
    // The colour chooser while it is open, else null.
    QColorDialog* colourChooser() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void openingStep();
    void openColourChooser();
    void colourChosen(std::uint32_t colour);
    void chooserClosed();

    QImage canvas_;
    QTimer* opening_;
    QTimer* tick_;
    int drawnSelection_ = -1;  // the selected input device as last drawn
    std::vector<Rect> frames_;
    std::size_t nextFrame_ = 0;
    QPointer<QColorDialog> chooser_;
};

// The open params window, if any.
ParamsWindow* paramsWindow();

}  // namespace tamovox
