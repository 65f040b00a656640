#pragma once

// A private Xvfb for one test, with a connection of the test's own for
// painting the root background and moving the pointer.

#include <harness/measure/Process.h>

#include <xcb/xcb.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace chromule::test {

class PrivateXServer {
public:
    // `screens` are Xvfb -screen arguments such as "1920x1080x24".
    // `options` go to Xvfb as they are (e.g. "-extension", "RANDR").
    explicit PrivateXServer(const QStringList& screens = {"1920x1080x24"}, bool windowManager = false,
                            const QStringList& options = {});
    // With the window manager named: "openbox", "fluxbox" (which does not
    // tell a window's frame before it maps it), or none when empty.
    PrivateXServer(const QStringList& screens, const QString& windowManager, const QStringList& options = {});
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    [[nodiscard]] bool IsRunning() const { return connection_ != nullptr; }
    [[nodiscard]] std::string Display() const { return display_; }
    [[nodiscard]] xcb_connection_t* Connection() const { return connection_; }
    [[nodiscard]] xcb_screen_t* Screen(int number = 0) const;

    // Runs an X client (xrandr, xdotool) against this server; true on exit 0.
    bool Run(const QString& program, const QStringList& arguments) const;

    // A pixel value for 8-bit channels in the screen's own format.
    [[nodiscard]] std::uint32_t PixelOf(std::uint8_t r, std::uint8_t g, std::uint8_t b, int screen = 0) const;

    // Paints on a pixmap the size of the root, then makes it the root's
    // background; Apply() shows it and waits until the server has it.
    void FillRoot(std::uint32_t pixel, int screen = 0);
    void FillRect(int x, int y, int width, int height, std::uint32_t pixel, int screen = 0);
    void SetPixel(int x, int y, std::uint32_t pixel, int screen = 0) { FillRect(x, y, 1, 1, pixel, screen); }
    void Apply(int screen = 0);

    // Root coordinates of the given screen. Warp moves the pointer as a
    // program's warp does, MovePointer as a mouse does (its raw motion is
    // sent to whoever listens); both wait until the server has done it.
    void Warp(int x, int y, int screen = 0);
    void MovePointer(int x, int y, int screen = 0);
    // Presses or releases the key (XTEST); flushed, not waited for.
    void SendKey(xcb_keycode_t keycode, bool pressed) const;
    void Sync() const;

    // Ends the server at once, as a crash or a logout would.
    void Kill();
    // Stops the server where it is (a hung server), or lets it go on.
    void Freeze(bool frozen);

private:
    void EnsurePixmap(int screen);

    void StartWindowManager(const QString& name);

    measure::Process xvfb_;
    measure::Process wm_;
    std::string wmHome_; // fluxbox writes its settings into $HOME
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    struct Canvas {
        xcb_pixmap_t pixmap = 0;
        xcb_gcontext_t gc = 0;
    };
    std::vector<Canvas> canvases_;
};

} // namespace chromule::test
