#pragma once

#include <platform/WindowSystem.h>

#include <QMargins>

class QWidget;

namespace chromule::ui {

// Opens the form centred on the primary screen by its outer bounds, frame
// included, where the window system offers a placement; elsewhere (the
// desktop places windows itself, or there is none) simply shows it.
class FormPlacement {
public:
    FormPlacement(QWidget& window, platform::WindowSystem& windowSystem);

    // Before the window is made known to the window system: created where
    // it will open (give or take the frame), so that the window system
    // knows its bounds from the start.
    void PlaceBeforeShowing();
    // Shows the window.
    void Show();
    // The desktop's frame round the window as far as it is known (none
    // without a window manager, or where the desktop places the window), in
    // Qt's pixels. Qt itself learns it only some time after the window is up.
    [[nodiscard]] QMargins FrameMargins() const;

private:
    // Shows the window with its outer bounds centred, once the frame the
    // window manager will put round it is known.
    void ShowCentred(platform::WindowPlacement& placement);
    // Moves the window so that its outer bounds, with `frame` round the
    // client area, are centred on the primary screen.
    void PlaceCentred(const platform::FrameExtents& frame, platform::WindowPlacement& placement);

    QWidget& window_;
    platform::WindowSystem& windowSystem_;
    platform::FrameExtents frame_;
};

} // namespace chromule::ui
