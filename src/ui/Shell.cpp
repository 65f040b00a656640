/*
 * Passes a file or address to a handler as bounded, NUL-terminated strings, and reports a failed
 * web page in a modal dialog. OpenWebPage goes through ShellRun, so a refused string ends in the
 * same dialog as a failed open.
 */
#include "Shell.h"

#include "ErrorDialog.h"

#include <array>
#include <cstring>

namespace chromule::ui {
namespace {

using Slot = std::array<char, kShellSlotSize>;

bool CopyToSlot(std::string_view text, Slot& slot)
{
    // The terminator needs a byte too: with 1024-byte slots, 1023 characters fit and 1024 do not.
    if (text.size() >= slot.size() || text.find('\0') != std::string_view::npos) {
        return false;
    }
    std::memcpy(slot.data(), text.data(), text.size());
    slot[text.size()] = '\0';
    return true;
}

} // namespace

DefaultHandler& SystemDefaultHandler()
{
    static DesktopHandler handler;
    return handler;
}

ShellResult ShellRun(std::string_view fileName, std::string_view parameters, std::string_view directory,
                     int /*showCommand*/, DefaultHandler& handler)
{
    Slot file;
    Slot params;
    Slot dir;
    // The first string that does not fit ends the call, so the handler never sees a slot left
    // unfilled.
    if (!CopyToSlot(fileName, file) || !CopyToSlot(parameters, params) || !CopyToSlot(directory, dir)) {
        return kShellRefused;
    }
    return handler.Open(file.data(), params.data(), dir.data());
}

std::string WebPageFailureText(std::string_view address, std::string_view failureText)
{
    std::string text(failureText);
    text += "\r\n";
    text += address;
    return text;
}

void OpenWebPage(std::string_view address, std::string_view failureText, DefaultHandler& handler,
                 const DialogOwner& owner)
{
    if (ShellSucceeded(ShellRun(address, "", "", kSwShow, handler))) {
        return;
    }
    ErrorDialog dialog(QString::fromStdString(WebPageFailureText(address, failureText)), owner.window, owner.frame);
    dialog.exec();
}

} // namespace chromule::ui
