/*
 * Owns one xcb connection and forwards its pointer and root-window calls to the free functions of
 * XCalls.h. The root comes from the first screen, looked up once at construction, so calls that
 * use it need an open connection.
 */
#include "XConnection.h"

#include "XCalls.h"

#include <stdexcept>
#include <utility>

namespace chromule::measure {

XConnection::XConnection(const char* display) : c_(xcb_connect(display, nullptr))
{
    if (IsOpen()) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
}

XConnection XConnection::Open(const char* display)
{
    XConnection x(display);
    if (!x.IsOpen()) {
        throw std::runtime_error("cannot open the X display");
    }
    return x;
}

XConnection::~XConnection()
{
    // Null only after a move: xcb_connect returns an object even when it fails, and that too must
    // be disconnected.
    if (c_ != nullptr) {
        xcb_disconnect(c_);
    }
}

XConnection::XConnection(XConnection&& other) noexcept
    : c_(std::exchange(other.c_, nullptr)), screen_(std::exchange(other.screen_, nullptr))
{
}

bool XConnection::IsOpen() const
{
    return c_ != nullptr && xcb_connection_has_error(c_) == 0;
}

void XConnection::Sync() const
{
    measure::Sync(c_);
}

void XConnection::Warp(int x, int y) const
{
    measure::Warp(c_, Root(), x, y);
}

void XConnection::MovePointer(int x, int y) const
{
    measure::MovePointer(c_, Root(), x, y);
}

void XConnection::ShowRootBackground(xcb_pixmap_t pixmap) const
{
    ShowBackground(c_, Root(), pixmap);
}

void XConnection::ClearRoot() const
{
    // A width and height of 0 reach to the root's far edges.
    xcb_clear_area(c_, 0, Root(), 0, 0, 0, 0);
    Sync();
}

} // namespace chromule::measure
