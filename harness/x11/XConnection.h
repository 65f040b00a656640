#pragma once

// A connection to an X server of one's own, closed when dropped, with the
// calls on its first screen's root that the benchmarks make.

#include <xcb/xcb.h>

namespace chromule::measure {

class XConnection {
public:
    // To $DISPLAY when `display` is null; IsOpen() says whether it worked.
    explicit XConnection(const char* display = nullptr);
    // Throws when it cannot connect.
    static XConnection Open(const char* display = nullptr);
    ~XConnection();
    XConnection(XConnection&& other) noexcept;
    XConnection& operator=(XConnection&&) = delete;
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    [[nodiscard]] bool IsOpen() const;
    [[nodiscard]] xcb_connection_t* Get() const { return c_; }
    [[nodiscard]] const xcb_screen_t* Screen() const { return screen_; }
    [[nodiscard]] xcb_window_t Root() const { return screen_->root; }
    [[nodiscard]] int Width() const { return screen_->width_in_pixels; }
    [[nodiscard]] int Height() const { return screen_->height_in_pixels; }
    [[nodiscard]] int Depth() const { return screen_->root_depth; }

    void Sync() const;
    // Flushed, not waited for: Sync() after it to wait. Warp moves the
    // pointer as a program's warp does, MovePointer as a mouse does (see
    // XCalls.h).
    void Warp(int x, int y) const;
    void MovePointer(int x, int y) const;
    // See ShowBackground.
    void ShowRootBackground(xcb_pixmap_t pixmap) const;
    // Repaints the root with its background, waited for.
    void ClearRoot() const;

private:
    xcb_connection_t* c_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
};

} // namespace chromule::measure
