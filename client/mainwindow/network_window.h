// The network window: a picture tile per member of the selected channel, green tiles for the
// free places. It grows out of the main window when the network ring is clicked; the members'
// pictures are fetched on the web worker and drawn here. Main thread only.
#pragma once

#include "network_layout.h"

#include <QImage>
#include <QWidget>

class QTimer;

namespace tamovox {

inline constexpr int kTimerNetworkWindow = 14;  // window timer, 1000 ms
inline constexpr int kNetworkTickMs = 1000;
inline constexpr int kNetworkOpeningStepMs = 20;
inline constexpr const char* kNetworkWindowTitle = "Tamo-Vox Network";

class NetworkWindow : public QWidget {
public:
    explicit NetworkWindow(QWidget* owner);
    ~NetworkWindow() override;

    const QImage& canvas() const { return canvas_; }
    bool fetchUnderWay() const { return fetchUnderWay_; }
    int serial() const { return serial_; }
    // Full at the end of the opening, ChangedOnly on each tick.
    void draw(NetworkDrawMode mode);
    // The web worker's answer; one for another window or channel is dropped.
    void showPictures(const MemberPictures& answer);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void opened();
    void fetchPictures();

    QImage canvas_;
    QTimer* tick_;
    int serial_;
    bool fetchUnderWay_ = false;
    bool fetchAgain_ = false;  // asked to draw while a fetch ran: fetch once more when it ends
};

// The open network window, if any.
NetworkWindow* networkWindow();

}  // namespace tamovox
