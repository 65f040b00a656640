#pragma once

// The main window on a scripted screen, shown and active, with its timer
// stopped so that each test ticks by hand.

#include <support/FakeSystemColors.h>
#include <support/FakeWindowSystem.h>
#include <support/Printing.h>
#include <ui/FormLayout.h>
#include <ui/TMain.h>

#include <QTimer>
#include <QtTest/QtTest>

namespace chromule::test {

struct MainWindowRig {
    FakeWindowSystem screen;
    FakeSystemColors colours;
    ui::TMain main;

    // The design text height unless a test asks for another, so that the
    // geometry does not depend on the fonts of the machine.
    explicit MainWindowRig(ui::FormOptions options = {.textHeight = ui::kDesignTextHeight})
        : main(screen, colours, options)
    {
        // Far from wherever the window lands, so ticks sample.
        screen.cursor = {5, 5};
        main.Timer1->stop();
        main.ShowAtStart();
    }

    [[nodiscard]] bool Activate() { return QTest::qWaitForWindowActive(&main); }

    void Tick() { main.Timer1Timer(main.Timer1); }

    // A screen of one raw 0xRRGGBB colour.
    void Show(std::uint32_t raw)
    {
        screen.Fill(raw);
        Tick();
    }
};

} // namespace chromule::test
