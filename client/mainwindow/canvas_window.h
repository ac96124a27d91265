// The exchange canvas: the current channel's shared picture, fitted and centred, and a "Fichier"
// menu to fetch it again, to send a picture of one's own, and to cancel a sending under way.
// Opened and closed by a click on the main window's animation, except on channel 0. Every
// exchange runs on the web worker; the window draws what comes back, and the main window's help
// line tells how a sending goes. Main thread only.
#pragma once

#include <QMainWindow>
#include <QString>

class QAction;
class QScrollBar;

namespace tamovox {

inline constexpr const char* kCanvasWindowTitle = "Tamo-Vox Echange et Partage";
inline constexpr const char* kCanvasMenuTitle = "Fichier";
inline constexpr const char* kCanvasRefreshText = "Actualiser";
inline constexpr const char* kCanvasSendText = "Envoyer";
inline constexpr const char* kCanvasCancelText = "Annuler l'envoi";
inline constexpr const char* kImageFileFilter = "Images (*.png *.jpg *.jpeg *.bmp *.gif)";

class CanvasWindow : public QMainWindow {
public:
    explicit CanvasWindow(QWidget* owner);
    ~CanvasWindow() override;

    // "Actualiser": the next paint fetches the channel's picture again.
    void refreshSharedImage();
    // "Envoyer": the file dialog, then sendImageFile with what was chosen.
    void uploadImage();
    // Sends the file as the current channel's picture on the web worker, then fetches it again;
    // an empty path sends nothing and only fetches again. The help line follows the share; one
    // share at a time.
    void sendImageFile(const QString& path);
    // "Annuler l'envoi": the share under way stops and the web worker is free at once.
    void cancelShare();
    // Shows the menu as it stands: "Annuler l'envoi" while a share runs, "Envoyer" otherwise.
    void showShareActions();

    // The client area's drawing: the shared picture, fetched first when it has not been since the
    // opening or the last refresh.
    void paintSharedImage(QPainter& painter, const QSize& area);

    QScrollBar* horizontalRange() const { return horizontal_; }
    QScrollBar* verticalRange() const { return vertical_; }
    QWidget* area() const { return area_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void requestSharedImage();
    void pictureChanged();
    void setScrollRanges();

    QWidget* area_;
    QScrollBar* horizontal_;
    QScrollBar* vertical_;
    QAction* send_;
    QAction* cancel_;
    int serial_;
};


// The open canvas window, if any.
CanvasWindow* canvasWindow();

}  // namespace tamovox
