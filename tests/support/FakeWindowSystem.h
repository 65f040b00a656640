#pragma once

// A scripted window system: the tests set the cursor, the monitors, the own
// window and what each screen pixel holds, and read back how often each
// operation was asked for.

#include <platform/WindowSystem.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace chromule::test {

using platform::PixelFormat;
using platform::Point;
using platform::ReadStatus;
using platform::Rect;

class FakeWindowSystem final : public platform::WindowSystem, private platform::WindowPlacement {
public:
    // What a pixel outside the readable area holds in a copy: nothing a
    // correct reader ever looks at, and unlike any colour the tests paint.
    static constexpr std::uint32_t kUnreadPixel = 0x00A5C3E1;

    // A raw 0xRRGGBB value unique to each pixel of a desktop up to 4096
    // pixels wide and high, so reading a neighbour can never pass for the
    // right pixel.
    [[nodiscard]] static std::uint32_t CoordinatePixel(Point p)
    {
        const auto x = static_cast<std::uint32_t>(p.x + 2048) & 0xFFF;
        const auto y = static_cast<std::uint32_t>(p.y + 2048) & 0xFFF;
        return x | y << 12;
    }

    struct Calls {
        int beginTick = 0; // asks nothing: not in Total()
        int getCursorPos = 0;
        int monitorBounds = 0;
        int primaryScreenSize = 0;
        int setOwnWindow = 0;
        int isIconic = 0;
        int cursorInOwnWindow = 0;
        int copyScreen = 0;

        [[nodiscard]] int Total() const
        {
            return getCursorPos + monitorBounds + primaryScreenSize + setOwnWindow + isIconic + cursorInOwnWindow +
                   copyScreen;
        }
    };

    FakeWindowSystem() { SetMonitors({{0, 0, 1920, 1080}}); }

    // --- the script ---
    Point cursor{500, 400};
    ReadStatus cursorStatus = ReadStatus::Ok;
    bool iconic = false;
    // The own window's outer bounds, as X knows them.
    std::optional<Rect> ownWindow;
    // False: the desktop places the window (as on Wayland), and there is no
    // Placement().
    bool canPlaceOwnWindow = true;
    PixelFormat format;   // 0xRRGGBB
    std::string encoding; // what the screen says its values are; empty: sRGB
    ReadStatus copyStatus = ReadStatus::Ok;
    // How long each copy takes, as on a slow or remote X server.
    std::chrono::milliseconds copyDelay{0};
    // Called inside each copy, once it is under way: what the user does
    // while the server is slow to answer.
    std::function<void()> duringCopy;
    // The part of the desktop a copy can read; SetMonitors makes it their union.
    Rect readable;
    // The screen's raw pixel values; single pixels painted with Paint win over it.
    std::function<std::uint32_t(Point)> screen = [](Point) { return 0x808080U; };

    // --- what was asked ---
    Calls calls;
    std::vector<Rect> copied;
    // The most copies ever under way at once: more than one means a tick ran
    // inside another.
    int mostCopiesAtOnce = 0;
    platform::NativeWindow window = 0;
    // What the last GetCursorPos was told the tick would copy.
    std::optional<Rect> lastAhead;

    // The first monitor is the primary one and must lie at the origin.
    void SetMonitors(std::vector<Rect> bounds)
    {
        monitors_ = std::move(bounds);
        readable = monitors_.front();
        for (const Rect& m : monitors_) {
            readable = {std::min(readable.left, m.left), std::min(readable.top, m.top),
                        std::max(readable.right, m.right), std::max(readable.bottom, m.bottom)};
        }
    }

    void Fill(std::uint32_t raw)
    {
        screen = [raw](Point) { return raw; };
        painted_.clear();
    }
    void Paint(Point p, std::uint32_t raw) { painted_[{p.y, p.x}] = raw; }

    [[nodiscard]] std::uint32_t PixelAt(Point p) const
    {
        const auto it = painted_.find({p.y, p.x});
        return it != painted_.end() ? it->second : screen(p);
    }

    // --- platform::WindowSystem ---
    [[nodiscard]] std::string Name() const override { return "fake"; }

    void BeginTick() override { ++calls.beginTick; }

    ReadStatus GetCursorPos(Point& position, const std::optional<Rect>& ahead) override
    {
        ++calls.getCursorPos;
        lastAhead = ahead;
        if (cursorStatus == ReadStatus::Ok) {
            position = cursor;
        }
        return cursorStatus;
    }

    [[nodiscard]] Rect MonitorBounds(Point p) override
    {
        ++calls.monitorBounds;
        for (const Rect& m : monitors_) {
            if (platform::PtInRect(m, p)) {
                return m;
            }
        }
        return readable;
    }

    void SetOwnWindow(platform::NativeWindow w) override
    {
        ++calls.setOwnWindow;
        window = w;
    }

    [[nodiscard]] bool IsIconic() override
    {
        ++calls.isIconic;
        return iconic;
    }

    [[nodiscard]] bool CursorInOwnWindow(Point cursor) override
    {
        ++calls.cursorInOwnWindow;
        return ownWindow && platform::InsideOuterBounds(cursor, *ownWindow);
    }

    [[nodiscard]] platform::WindowPlacement* Placement() override { return canPlaceOwnWindow ? this : nullptr; }

    // What the manager tells before the window is shown, and the frame it
    // has put round it once shown.
    std::optional<platform::FrameExtents> frameExtents;
    std::optional<platform::FrameExtents> mappedFrameExtents;
    bool connectionLost = false;
    [[nodiscard]] bool ConnectionLost(std::chrono::milliseconds) override { return connectionLost; }

    // Like the X server: only the readable part is copied, and a request
    // that reaches none of it fails.
    ReadStatus CopyScreen(const Rect& source, platform::ScreenImage& image) override
    {
        ++calls.copyScreen;
        copied.push_back(source);
        const struct Underway {
            int& count;
            explicit Underway(FakeWindowSystem& fake) : count(fake.copiesUnderway_)
            {
                fake.mostCopiesAtOnce = std::max(fake.mostCopiesAtOnce, ++count);
            }
            ~Underway() { --count; }
        } underway(*this);
        if (duringCopy) {
            duringCopy();
        }
        if (copyDelay.count() > 0) {
            std::this_thread::sleep_for(copyDelay);
        }
        if (copyStatus != ReadStatus::Ok) {
            return copyStatus;
        }
        const Rect read = platform::IntersectRect(source, readable);
        if (read.IsEmpty()) {
            return ReadStatus::Failed;
        }
        image.bounds = source;
        image.read = read;
        image.format = format;
        image.encoding = encoding;
        image.pixels.assign(static_cast<std::size_t>(source.Width()) * static_cast<std::size_t>(source.Height()),
                            kUnreadPixel);
        for (int y = read.top; y < read.bottom; ++y) {
            for (int x = read.left; x < read.right; ++x) {
                image.pixels[static_cast<std::size_t>(y - source.top) * static_cast<std::size_t>(source.Width()) +
                             static_cast<std::size_t>(x - source.left)] = PixelAt({x, y});
            }
        }
        return ReadStatus::Ok;
    }

private:
    // platform::WindowPlacement
    [[nodiscard]] platform::Size PrimaryScreenSize() override
    {
        ++calls.primaryScreenSize;
        return {monitors_.front().Width(), monitors_.front().Height()};
    }
    [[nodiscard]] std::optional<platform::FrameExtents> RequestFrameExtents() override { return frameExtents; }
    [[nodiscard]] std::optional<platform::FrameExtents> MappedFrameExtents() override { return mappedFrameExtents; }

    int copiesUnderway_ = 0;
    std::vector<Rect> monitors_;
    std::map<std::pair<int, int>, std::uint32_t> painted_;
};

} // namespace chromule::test
