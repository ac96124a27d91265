// The group list window: one row per channel 1 to 10, its number and the pictures of its members,
// one row drawn again each second in turn. It grows out of the main window when the channel frame
// is clicked; the members' pictures are fetched on the web worker and drawn here. Main thread only.
#pragma once

#include "client/web/member_pictures.h"

#include <QImage>
#include <QWidget>

class QTimer;

namespace tamovox {

inline constexpr int kTimerGroupWindow = 15;  // window timer, 1000 ms
inline constexpr int kGroupTickMs = 1000;
inline constexpr const char* kGroupWindowTitle = "Tamo-Vox Group List";
inline constexpr const char* kGroupFooterLines[2] = {"Ne pas laisser cette fenêtre longtemps ouverte",
                                                     "car elle consomme beaucoup de ressources réseau"};

class GroupWindow : public QWidget {
public:
    explicit GroupWindow(QWidget* owner);
    ~GroupWindow() override;

    const QImage& canvas() const { return canvas_; }
    // One tick of the window timer: asks for the pictures of the row shared().windows.groupRow
    // and moves that on. Nothing while the previous row's pictures are still on their way.
    void tick();
    // The web worker's answer for one row; one for another window is dropped.
    void drawRow(const MemberPictures& answer);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void opened();
    void restoreBackground(const QRect& area);

    QImage canvas_;
    QImage background_;  // the gradient, to draw texts again on a clean ground
    QTimer* tick_;
    int serial_;
    bool fetchUnderWay_ = false;
};

// The open group list window, if any.
GroupWindow* groupWindow();

}  // namespace tamovox
