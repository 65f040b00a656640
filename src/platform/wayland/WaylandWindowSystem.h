#pragma once

// Reading a Wayland session's screen: the monitors the user shares through
// the desktop's ScreenCast portal, streamed over PipeWire with the pointer's
// position beside each frame. The window is drawn through Qt's Wayland
// plugin; the desktop places it, and the pointer over it is known from
// Qt's enter and leave.

#include "CastStreams.h"

#include <platform/WindowSystem.h>
#include <platform/palette/PaletteColors.h>

#include <memory>
#include <string>

namespace chromule::platform::wayland {
class ScreenCastPortal;
class OwnSurface;
} // namespace chromule::platform::wayland

namespace chromule::platform {

class WaylandWindowSystem final : public WindowSystem {
public:
    // Throws DisplayError when this is no Wayland session.
    [[nodiscard]] static std::unique_ptr<WaylandWindowSystem> Open();
    WaylandWindowSystem();
    ~WaylandWindowSystem() override;

    [[nodiscard]] std::string Name() const override { return "wayland"; }
    // Asks the portal for the screen (the desktop's dialog on the first
    // start) and opens the streams.
    void Start() override;

    ReadStatus GetCursorPos(Point& position, const std::optional<Rect>& ahead) override;
    [[nodiscard]] bool CursorInOwnWindow(Point cursor) override;
    [[nodiscard]] Rect MonitorBounds(Point p) override;
    ReadStatus CopyScreen(const Rect& source, ScreenImage& image) override;
    [[nodiscard]] std::string WhyUnreadable() const override;

    void SetOwnWindow(NativeWindow window) override;
    void SetPointerInOwnWindow(bool inside) override { pointerInside_ = inside; }
    // A Wayland client is not told that it is minimised.
    [[nodiscard]] bool IsIconic() override { return false; }

    [[nodiscard]] bool CanPlaceOwnWindow() const override { return false; }
    [[nodiscard]] Size PrimaryScreenSize() override { return {}; }
    [[nodiscard]] std::optional<FrameExtents> RequestFrameExtents() override { return std::nullopt; }
    [[nodiscard]] std::optional<FrameExtents> MappedFrameExtents() override { return std::nullopt; }

    [[nodiscard]] bool ConnectionLost(std::chrono::milliseconds within) override;
    [[nodiscard]] Rgb GetSysColor(int index) const override { return palette_.GetSysColor(index); }

private:
    [[nodiscard]] bool SharingEnded() const;

    std::unique_ptr<wayland::ScreenCastPortal> portal_;
    std::unique_ptr<wayland::CastStreams> streams_;
    std::unique_ptr<wayland::OwnSurface> surface_;
    bool pointerInside_ = false;
    std::chrono::steady_clock::time_point cursorSince_; // of the last GetCursorPos
    PaletteColors palette_;
};

} // namespace chromule::platform
