// The input device window: one radio button per capture device, the chosen one checked. A click
// on a button chooses that device for the next press of push-to-talk and closes the window. It
// opens from the params window, whose device line is drawn again when it closes. Main thread only.
#pragma once

#include <QWidget>

#include <vector>

class QRadioButton;

namespace tamovox {

inline constexpr const char* kInputDeviceWindowTitle = "Tamo-Vox Input device";
inline constexpr int kInputDeviceWindowWidth = 400;
inline constexpr int kInputDeviceWindowHeight = 500;

class InputDeviceWindow : public QWidget {
public:
    explicit InputDeviceWindow(QWidget* owner);
    ~InputDeviceWindow() override;

    // The buttons of the table's entries, in order.
    const std::vector<QRadioButton*>& buttons() const { return buttons_; }

private:
    void choose(int entry);

    std::vector<QRadioButton*> buttons_;
};

// The open input device window, if any.
InputDeviceWindow* inputDeviceWindow();

// Opens the window (filling the table from the sound server) when closed, closes it when open.
void toggleInputDeviceWindow();

}  // namespace tamovox
