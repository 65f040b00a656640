/*
 * A window system without state: both reads return ReadStatus::Failed and leave their output
 * arguments untouched, and the other calls give fixed answers or do nothing.
 */
#pragma once

#include <platform/WindowSystem.h>

#include <memory>

namespace chromule::platform {

// No display: every read fails cleanly, so nothing is ever published.
class NullWindowSystem final : public WindowSystem {
public:
    [[nodiscard]] static std::unique_ptr<NullWindowSystem> Open() { return std::make_unique<NullWindowSystem>(); }
    [[nodiscard]] std::string Name() const override { return "null"; }
    ReadStatus GetCursorPos(Point&, const std::optional<Rect>&) override { return ReadStatus::Failed; }
    [[nodiscard]] bool CursorInOwnWindow(Point) override { return false; }
    [[nodiscard]] Rect MonitorBounds(Point) override { return {}; }
    ReadStatus CopyScreen(const Rect&, ScreenImage&) override { return ReadStatus::Failed; }
    void SetOwnWindow(NativeWindow) override {}
    [[nodiscard]] bool IsIconic() override { return false; }
    // Returns at once and ignores the duration, so a loop can't rely on this call for its pacing.
    [[nodiscard]] bool ConnectionLost(std::chrono::milliseconds) override { return false; }
};

} // namespace chromule::platform
