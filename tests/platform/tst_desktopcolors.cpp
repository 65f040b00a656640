// System colours come from the desktop palette once a GUI application runs,
// whichever window system reads the screen.

#include <platform/Loader.h>
#include <platform/palette/PaletteColors.h>

#include <QGuiApplication>
#include <QPalette>
#include <QTest>

#include <cstdlib>

using chromule::platform::PaletteColors;
using chromule::platform::Rgb;

namespace {
// Red goes in the lowest byte and blue in the third, so QColor(0x12, 0x34, 0x56) becomes 0x563412.
Rgb ToRgb(const QColor& c)
{
    return static_cast<Rgb>(c.red()) | static_cast<Rgb>(c.green()) << 8 | static_cast<Rgb>(c.blue()) << 16;
}
} // namespace

class TestDesktopColors : public QObject {
    Q_OBJECT

private slots:
    void followsThePalette_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("role");
        QTest::newRow("window text") << 8 << int(QPalette::WindowText);
        QTest::newRow("button face") << 15 << int(QPalette::Button);
        // Goes with Base, the background of text fields, and not with the role that QPalette calls
        // Window.
        QTest::newRow("window") << 5 << int(QPalette::Base);
        QTest::newRow("highlight") << 13 << int(QPalette::Highlight);
    }

    void followsThePalette()
    {
        QFETCH(int, index);
        QFETCH(int, role);
        // Starts from the application's present palette, so a row changes one role and leaves the
        // others alone.
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Active, QPalette::ColorRole(role), QColor(0x12, 0x34, 0x56));
        QGuiApplication::setPalette(palette);
        // Made after the palette is set, so the check holds whether colours are read on
        // construction or on each call.
        const PaletteColors colors;
        QCOMPARE(colors.GetSysColor(index), Rgb{0x563412});
        QCOMPARE(colors.GetSysColor(index), ToRgb(QGuiApplication::palette().color(QPalette::ColorRole(role))));
    }

    void namesNoColourForUnknownIndices()
    {
        const PaletteColors colors;
        // 0 is also black, so a caller cannot tell an unknown index from a black one.
        QCOMPARE(colors.GetSysColor(25), Rgb{0});
        QCOMPARE(colors.GetSysColor(255), Rgb{0});
        QCOMPARE(colors.GetSysColor(-1), Rgb{0});
    }

    void loaderHonoursTheNullChoice()
    {
        qputenv("CHROMULE_PLATFORM", "null");
        auto null = chromule::platform::OpenWindowSystem();
        // Before the checks: a failing QCOMPARE leaves the slot, and the variable would stay set
        // for what follows. The last open below needs it gone, as it goes by the session.
        qunsetenv("CHROMULE_PLATFORM");
        QCOMPARE(null->Name(), std::string("null"));
        chromule::platform::Point p;
        QCOMPARE(null->GetCursorPos(p, std::nullopt), chromule::platform::ReadStatus::Failed);
        QCOMPARE(chromule::platform::OpenWindowSystem()->Name(), std::string("x11"));
    }
};

// With a GUI application, which the palette belongs to, unlike the tests that need none.
QTEST_MAIN(TestDesktopColors)
#include "tst_desktopcolors.moc"
