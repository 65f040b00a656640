/*
 * Searches a picture for colours, prepares the environment and the restore-token file for a
 * started program, and counts a process's video streams in pw-dump's JSON. The two colour searches
 * share one pixel scan and differ only in the test they hand it. Writing and reading the token
 * both work out the path anew from XDG_STATE_HOME, so that variable must not change between the
 * two. Nothing is remembered between calls.
 */
#include "Desktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

namespace chromule::test::wayland {

namespace {

// `wanted` sees each pixel with its alpha byte set to 0xFF, so callers must compare with opaque
// colours. Matches at (2,3) and (5,4) give a rectangle at (2,3), 4 wide and 2 high.
template <typename Wanted> std::optional<QRect> BoundsWhere(const QImage& image, Wanted wanted)
{
    // Starts null: uniting a null rectangle with a pixel's gives just the pixel's, and one still
    // null at the end means no match.
    QRect bounds;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (wanted(line[x] | 0xFF000000U)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds.isNull() ? std::nullopt : std::optional<QRect>(bounds);
}

} // namespace

std::optional<QRect> BoundsOf(const QImage& image, QRgb rgb)
{
    return BoundsWhere(image, [rgb](QRgb p) { return p == (rgb | 0xFF000000U); });
}

std::optional<QRect> BoundsOfAllBut(const QImage& image, QRgb rgb)
{
    return BoundsWhere(image, [rgb](QRgb p) { return p != (rgb | 0xFF000000U); });
}

QProcessEnvironment ProgramEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("CHROMULE_PLATFORM");
    // Under the sanitizers (tests/sanitize/run.sh): Qt's Wayland plugin has
    // no frame pointers, and only full stacks let lsan.supp name it.
    if (env.contains("ASAN_OPTIONS")) {
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
    }
    return env;
}

QString HexColour(QRgb rgb)
{
    // Without the mask the alpha byte would add two digits; the padding keeps 0x00000A as #00000A.
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

QString ProgramTokenFile()
{
    return qEnvironmentVariable("XDG_STATE_HOME") + "/chromule/restore-token";
}

bool WriteProgramToken(const QByteArray& content)
{
    QDir().mkpath(QFileInfo(ProgramTokenFile()).path());
    QFile f(ProgramTokenFile());
    // A short write ends the chain before the permissions are changed.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size() &&
           f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

QByteArray ReadProgramToken()
{
    QFile f(ProgramTokenFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

std::optional<int> VideoStreamsOf(qint64 pid, QString* error)
{
    QProcess dump;
    dump.start("pw-dump", {});
    QString why;
    QJsonParseError parsed{};
    QJsonDocument objects;
    if (!dump.waitForFinished(kDeadlineMs) || dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        dump.kill();
        dump.waitForFinished();
        why = "pw-dump failed: " + dump.errorString() + " " + QString::fromUtf8(dump.readAllStandardError());
    } else if (objects = QJsonDocument::fromJson(dump.readAllStandardOutput(), &parsed); !objects.isArray()) {
        why = "pw-dump wrote no list: " + parsed.errorString();
    }
    // Written on success too, which clears an older text.
    if (error) {
        *error = why;
    }
    if (!why.isEmpty()) {
        return std::nullopt;
    }
    // A stream's node names its client, whose properties hold the process
    // (the stream's own may not).
    const auto props = [](const QJsonValue& o) { return o["info"]["props"].toObject(); };
    const auto number = [](const QJsonValue& v) { return v.isString() ? v.toString().toLongLong() : v.toInteger(); };
    // Clients are gathered in a pass of their own, so that a node listed before its client is
    // counted as well.
    QSet<qint64> clients;
    for (const QJsonValue o : objects.array()) {
        if (o["type"] == QStringLiteral("PipeWire:Interface:Client") &&
            number(props(o)["application.process.id"]) == pid) {
            clients.insert(o["id"].toInteger());
        }
    }
    int streams = 0;
    for (const QJsonValue o : objects.array()) {
        const QJsonObject p = props(o);
        if (o["type"] == QStringLiteral("PipeWire:Interface:Node") &&
            p["media.class"] == QStringLiteral("Stream/Input/Video") && clients.contains(number(p["client.id"]))) {
            ++streams;
        }
    }
    return streams;
}

} // namespace chromule::test::wayland
