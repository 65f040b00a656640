// Which backend a session gets: the user's choice first, then the session.

#include <platform/Loader.h>

#include <QtTest/QtTest>

#include <array>
#include <stdexcept>

using chromule::platform::Backend;
using chromule::platform::ChooseBackend;
using chromule::platform::Session;

namespace {

// Tables the chooser is given in place of the build's own: one with a
// Wayland backend, and one without, where a Wayland session falls back to X11.
constexpr std::array kWithWayland{
    Backend{"x11", "xcb", nullptr},
    Backend{"wayland", "wayland", nullptr},
    Backend{"null", nullptr, nullptr},
};
// No entry here has an open function: choosing only picks an entry, so these rows need no display.
constexpr std::array kWithoutWayland{
    Backend{"x11", "xcb", nullptr},
    Backend{"null", nullptr, nullptr},
};

} // namespace

class TestLoader : public QObject {
    Q_OBJECT
private slots:
    void choosesBySessionUnlessTold_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("wayland");
        // Which of the two tables is used: true for the one with Wayland.
        QTest::addColumn<bool>("built");
        QTest::addColumn<QString>("expected");

        QTest::newRow("X11 session") << "" << false << true << "x11";
        QTest::newRow("Wayland session") << "" << true << true << "wayland";
        // Falls back quietly, since nobody asked for Wayland by name; compare "told wayland, not
        // built", which is an error.
        QTest::newRow("Wayland session, no such backend") << "" << true << false << "x11";
        QTest::newRow("told x11 inside Wayland") << "x11" << true << true << "x11";
        // A choice by name wins over the session, in this direction as in the one above.
        QTest::newRow("told wayland in an X11 session") << "wayland" << false << true << "wayland";
        QTest::newRow("told null") << "null" << false << false << "null";
        QTest::newRow("unknown name") << "gdi" << false << true << "error";
        QTest::newRow("told wayland, not built") << "wayland" << true << false << "error";
        QTest::newRow("names match exactly") << "X11" << false << true << "error";
    }

    void choosesBySessionUnlessTold()
    {
        QFETCH(QString, choice);
        QFETCH(bool, wayland);
        QFETCH(bool, built);
        QFETCH(QString, expected);
        // An empty choice means the user said nothing, and the session decides.
        const Session session{choice.toStdString(), wayland};
        try {
            const Backend& chosen =
                built ? ChooseBackend(session, kWithWayland) : ChooseBackend(session, kWithoutWayland);
            // Built from pointer and length, so the name needs no terminating null.
            QCOMPARE(QString::fromUtf8(chosen.name.data(), static_cast<int>(chosen.name.size())), expected);
        } catch (const std::invalid_argument& e) {
            // "error" stands for the exception. A throw where a name was expected fails here, and
            // a name where "error" was expected fails at the comparison above.
            QCOMPARE(QStringLiteral("error"), expected);
            // The message names what there is to choose from.
            QVERIFY2(QByteArray(e.what()).contains("x11, "), e.what());
        }
    }

    void everyBackendIsListedOnce()
    {
        QStringList names;
        for (const Backend& b : chromule::platform::Backends()) {
            names << QString::fromUtf8(b.name.data(), static_cast<int>(b.name.size()));
            // Unlike the tables above, the build's own list must have something to open for each
            // entry.
            QVERIFY(b.open != nullptr);
        }
        // removeDuplicates returns how many it took out, so 0 means that all names differ. Wayland
        // is not asked for below, as a build may lack it.
        QCOMPARE(names.removeDuplicates(), 0);
        QVERIFY(names.contains("x11"));
        QVERIFY(names.contains("null"));
    }
};

QTEST_APPLESS_MAIN(TestLoader)
#include "tst_loader.moc"
