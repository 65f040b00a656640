/*
 * Keeps one short token in a file between runs. RestoreTokenPath gives an empty path when the
 * environment names no absolute directory, and reading and writing then do nothing. Both apply the
 * same limits on length and characters, so a damaged file counts as no token.
 */
#include "RestoreToken.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace chromule::platform::wayland {
namespace {

// Tokens are UUIDs; room to spare for another desktop's form.
constexpr qint64 kLongestToken = 256;

bool LooksLikeToken(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
}

} // namespace

std::filesystem::path RestoreTokenPath()
{
    // A relative XDG_STATE_HOME is invalid and is ignored.
    std::filesystem::path state;
    // An unset, empty or relative value fails this test and falls through to HOME.
    if (const char* dir = std::getenv("XDG_STATE_HOME"); dir != nullptr && dir[0] == '/') {
        state = dir;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        return {};
    }
    return state / "chromule" / "restore-token";
}

std::optional<std::string> ReadRestoreToken(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    if (path.empty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Two bytes past the limit leave room for the newline and still expose an overlong token: of
    // 300 letters 258 are read and refused, not cut to a plausible 256.
    const std::string text = file.read(kLongestToken + 2).trimmed().toStdString();
    if (text.size() > static_cast<std::size_t>(kLongestToken) || !LooksLikeToken(text)) {
        return std::nullopt;
    }
    return text;
}

void WriteRestoreToken(const std::filesystem::path& path, const std::string& token)
{
    if (path.empty() || !LooksLikeToken(token) || token.size() > static_cast<std::size_t>(kLongestToken)) {
        return;
    }
    const QString dir = QString::fromStdString(path.parent_path().string());
    QSaveFile file(QString::fromStdString(path.string()));
    // Each step runs only if the one before succeeded. The file's permissions are narrowed before
    // the token is written into it, and until commit the token is in a temporary file, so a
    // failure on the way leaves the old one in place.
    const bool written = QDir().mkpath(dir) &&
                         QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
                         file.open(QIODevice::WriteOnly) && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) &&
                         file.write(QByteArray::fromStdString(token + "\n")) >= 0 && file.commit();
    if (!written) {
        std::fprintf(stderr,
                     "chromule: could not store the screen-sharing consent in %s (%s); the desktop will ask "
                     "again at the next start\n",
                     path.c_str(), qPrintable(file.errorString()));
    }
}

} // namespace chromule::platform::wayland
