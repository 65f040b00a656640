#pragma once

#include "WindowSystem.h"

namespace chromule::platform {

// No display: every read fails cleanly, so nothing is ever published.
class NullWindowSystem final : public WindowSystem {
public:
    [[nodiscard]] std::string Name() const override { return "null"; }
    ReadStatus GetCursorPos(Point&) override { return ReadStatus::Failed; }
    [[nodiscard]] Rect MonitorBounds(Point) override { return {}; }
    [[nodiscard]] Size PrimaryScreenSize() override { return {}; }
    void SetOwnWindow(NativeWindow) override {}
    [[nodiscard]] bool IsIconic() override { return false; }
    [[nodiscard]] std::optional<Rect> OwnWindowBounds() override { return std::nullopt; }
    [[nodiscard]] std::optional<FrameExtents> RequestFrameExtents() override { return std::nullopt; }
    [[nodiscard]] std::optional<FrameExtents> MappedFrameExtents() override { return std::nullopt; }
    [[nodiscard]] bool ConnectionLost(std::chrono::milliseconds) override { return false; }
    ReadStatus CopyScreen(const Rect&, ScreenImage&) override { return ReadStatus::Failed; }
    [[nodiscard]] Rgb GetSysColor(int index) const override;
};

// Classic default desktop colours, for backends without a desktop palette.
[[nodiscard]] Rgb DefaultSysColor(int index);

} // namespace chromule::platform
