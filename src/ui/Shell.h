#pragma once

// Opening a file or address with the desktop's default action, and the web
// link's use of it. Results follow the classic shell convention: above 32 is
// success, 32 or less an error code.

#include <QProcessEnvironment>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace chromule::ui {

using ShellResult = std::uint32_t;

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

// Who carries out the default action. Replaced in tests.
class DefaultHandler {
public:
    virtual ~DefaultHandler() = default;
    // Strings are null-terminated and shorter than kShellSlotSize.
    virtual ShellResult Open(const char* file, const char* parameters, const char* directory) = 0;
};

// The desktop's own: xdg-open with the address as its one argument, started
// directly (no shell ever sees the address). Waits a few seconds at most for
// its verdict, with the event loop running.
class DesktopHandler final : public DefaultHandler {
public:
    ShellResult Open(const char* file, const char* parameters, const char* directory) override;
};

[[nodiscard]] DefaultHandler& SystemDefaultHandler();

// A variable the program set for itself before Qt started (how Qt draws
// here), which the programs it starts must not inherit. Call it before any
// thread runs.
void KeepFromChildren(const char* name);
// The environment for a program started from here: the user's own.
[[nodiscard]] QProcessEnvironment ChildEnvironment();

// Copies each string into its slot and asks `handler` to open `fileName`.
// `showCommand` is kept for callers; X has no show state to pass on.
ShellResult ShellRun(std::string_view fileName, std::string_view parameters, std::string_view directory,
                     int showCommand, DefaultHandler& handler = SystemDefaultHandler());

// Opens `address`; on failure shows the error dialog with `failureText`, a
// line break and the address, and returns once the user has closed it.
void OpenWebPage(std::string_view address, std::string_view failureText,
                 DefaultHandler& handler = SystemDefaultHandler());

// The dialog's text for a failed open.
[[nodiscard]] std::string WebPageFailureText(std::string_view address, std::string_view failureText);

} // namespace chromule::ui
