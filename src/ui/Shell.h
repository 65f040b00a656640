#pragma once

// Opening a file or address with the desktop's default action, and the web
// link's use of it.

#include "DefaultHandler.h"
#include "DesktopHandler.h"

#include <QMargins>

#include <cstddef>
#include <string>
#include <string_view>

class QWidget;

namespace chromule::ui {

inline constexpr std::size_t kShellSlotSize = 1024;
// The show command that opens a window the normal way.
inline constexpr int kSwShow = 5;

inline constexpr ShellResult kShellOk = 42;
inline constexpr ShellResult kShellFileNotFound = 2;
// A string that would not reach the handler intact (too long, or holding a
// NUL) is refused rather than cut.
inline constexpr ShellResult kShellRefused = 5;
inline constexpr ShellResult kShellNoAssociation = 31;

[[nodiscard]] constexpr bool ShellSucceeded(ShellResult result)
{
    return result > 32;
}

[[nodiscard]] DefaultHandler& SystemDefaultHandler();

// Copies each string into its slot and asks `handler` to open `fileName`.
// `showCommand` is kept for callers; X has no show state to pass on.
ShellResult ShellRun(std::string_view fileName, std::string_view parameters, std::string_view directory,
                     int showCommand, DefaultHandler& handler = SystemDefaultHandler());

// The window a dialog belongs to, and the frame the desktop puts round it
// (in Qt's pixels), which stands in for the dialog's own until it is mapped.
struct DialogOwner {
    QWidget* window = nullptr;
    QMargins frame;
};

// Opens `address`; on failure shows the error dialog with `failureText`, a
// line break and the address, centred on `owner`'s screen, and returns once
// the user has closed it.
void OpenWebPage(std::string_view address, std::string_view failureText, DefaultHandler& handler,
                 const DialogOwner& owner);

// The dialog's text for a failed open.
[[nodiscard]] std::string WebPageFailureText(std::string_view address, std::string_view failureText);

} // namespace chromule::ui
