// Which release of mutter casts the screen, from the libraries its process
// has mapped: libmutter's own, never its parts, whichever way its name was
// numbered.

#include <platform/wayland/MutterRelease.h>

#include <QtTest/QtTest>

#include <optional>

using chromule::platform::wayland::MutterReleaseInMap;

// Lets QTest carry the optional through a data table's column and QFETCH, which need a metatype
// for it.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Builds one line in the form of /proc/<pid>/maps. The newline ends it, so calls joined with +
// read as a whole map; the rows' lines differ in nothing but the path.
QString Mapped(const QString& path)
{
    return "7f3a5c000000-7f3a5c200000 r-xp 00042000 fe:01 1311234                    " + path + '\n';
}

} // namespace

class TestMutterRelease : public QObject {
    Q_OBJECT

private slots:
    void readsTheReleaseFromTheLibrary_data()
    {
        QTest::addColumn<QString>("maps");
        QTest::addColumn<std::optional<int>>("expected");

        const QString lib = "/usr/lib/x86_64-linux-gnu/";
        const QString cogl = Mapped(lib + "mutter-11/libmutter-cogl-11.so.0.0.0");
        // API number 11 stands for release 43, 32 more, as 16 does for 48 and 18 for 50. The parts
        // come first, so a search cannot settle on the first libmutter- it meets.
        QTest::newRow("mutter 43 (Debian 12), after its parts")
            << cogl + Mapped(lib + "mutter-11/libmutter-clutter-11.so.0.0.0") + Mapped(lib + "libmutter-11.so.0.0.0")
            << std::optional(43);
        QTest::newRow("mutter 48 (Debian 13)") << Mapped(lib + "libmutter-16.so.0.0.0") << std::optional(48);
        QTest::newRow("mutter 50, the last numbered by its API")
            << Mapped(lib + "libmutter-18.so.0") << std::optional(50);
        // From here the number is the release itself: adding 32 as above would give 83.
        QTest::newRow("mutter 51 (Debian unstable), by its release")
            << Mapped(lib + "mutter-51/libmutter-mtk-51.so.0.0.0") + Mapped(lib + "libmutter-51.so.0.0.0")
            << std::optional(51);
        // The directory, mutter-11, bears the number too, and must not count either.
        QTest::newRow("its parts alone") << cogl << std::optional<int>();
        QTest::newRow("another compositor")
            << Mapped(lib + "libkwin.so.5.27.5") + Mapped("/usr/bin/kwin_wayland") << std::optional<int>();
        QTest::newRow("nothing") << QString() << std::optional<int>();
    }
    void readsTheReleaseFromTheLibrary()
    {
        QFETCH(QString, maps);
        QFETCH(std::optional<int>, expected);
        // Held in a local because the call takes a pointer into these bytes and their length.
        const QByteArray text = maps.toUtf8();
        QCOMPARE(MutterReleaseInMap({text.constData(), static_cast<std::size_t>(text.size())}), expected);
    }
};

QTEST_APPLESS_MAIN(TestMutterRelease)
#include "tst_mutterrelease.moc"
