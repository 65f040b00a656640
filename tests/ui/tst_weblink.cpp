/*
 * Checks a web link from two ends: the function that passes a file, parameters and directory to a
 * handler, and the label in the window whose click leads there. Most tests put a recording handler
 * in place of the desktop, so they can compare exactly what was handed over and choose the result
 * that comes back. A failing result must bring up a modal dialog, which a timer inspects and
 * closes while the click is still being delivered. The last tests use the real desktop handler
 * with a changed PATH, so that a script, or nothing at all, answers as xdg-open.
 */
#include "Fixture.h"

#include <ui/Shell.h>

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

using chromule::test::MainWindowRig;
namespace ui = chromule::ui;

namespace {

// Stands in for the desktop: records what it was asked to open.
class FakeHandler final : public ui::DefaultHandler {
public:
    // What each call returns. It starts as success, and a test that wants a failure overwrites it
    // before the click or call.
    ui::ShellResult result = ui::kShellOk;
    // The three lists grow together, one entry a call, so the same index in each belongs to the
    // same call and the size of one is the number of finished calls.
    std::vector<std::string> files;
    std::vector<std::string> parameters;
    std::vector<std::string> directories;

    // Runs while the handler is at work, as the user might click meanwhile.
    std::function<void()> meanwhile;

    ui::ShellResult Open(const char* file, const char* params, const char* directory) override
    {
        // Runs before anything is recorded, so a nested call that got through would be recorded
        // ahead of the outer one.
        if (meanwhile) {
            meanwhile();
        }
        // Builds the string from a plain C pointer, which ends at the first NUL. The copy stays
        // valid after the caller's buffer is gone.
        files.emplace_back(file);
        parameters.emplace_back(params);
        directories.emplace_back(directory);
        return result;
    }
};

// Null when no modal widget is up and also when the active one is not a message box, since
// qobject_cast gives null in both cases.
QMessageBox* OpenDialog()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// Clicks the link and, once the dialog is up, hands it to `inspect` and
// closes it with `closingKey` (Qt::Key_unknown: a click on OK). The dialog
// runs its own loop above the click, so all of this happens in a timer.
template <typename Inspect> void ClickLinkAndInspectDialog(ui::TMain& m, Inspect inspect, Qt::Key closingKey)
{
    bool inspected = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox* box = OpenDialog(); box != nullptr && box->isVisible() && !inspected) {
            // Set before inspecting, because the inspection may run the event loop itself, and a
            // tick that arrives then must not inspect or close the box a second time.
            inspected = true;
            inspect(*box);
            if (closingKey == Qt::Key_unknown) {
                box->button(QMessageBox::Ok)->click();
            } else {
                QTest::keyClick(box, closingKey);
            }
            // Whatever the key did, never leave the dialog blocking the test.
            QTimer::singleShot(2000, box, [box] { box->done(0); });
        }
    });
    // Must run before the click, which does not return while the dialog is open.
    poll.start();
    QTest::mouseClick(m.Label3, Qt::LeftButton, {}, m.Label3->rect().center());
    // Still false if the click returned without a dialog having been seen, so a missing dialog
    // fails here.
    QVERIFY(inspected);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

} // namespace

// Qt Test runs the slots in the order declared. Where a slot has a partner ending in _data, that
// one runs first and the slot then runs once for each row it added.
class TestWebLink : public QObject {
    Q_OBJECT

private slots:
    void shellRunHandsOverTheExactStrings();
    void shellRunRefusesWhatDoesNotFit_data();
    void shellRunRefusesWhatDoesNotFit();
    void clickOpensTheHomePageAndShowsNothing();
    void clickWhileThePageOpensIsIgnored();
    void failureShowsTheErrorDialogAndTicksGoOn_data();
    void failureShowsTheErrorDialogAndTicksGoOn();
    void desktopHandlerRunsXdgOpenWithoutAShell_data();
    void desktopHandlerRunsXdgOpenWithoutAShell();
    void desktopWithoutXdgOpenHasNoHandler();
};

void TestWebLink::shellRunHandsOverTheExactStrings()
{
    FakeHandler handler;
    // One above the highest error code used below, and different from the handler's default, so
    // the comparison shows that the handler's own value comes back unchanged.
    handler.result = 33;
    QCOMPARE(ui::ShellRun("https://chromule.org/index.html", "", "", ui::kSwShow, handler), 33U);
    QCOMPARE(handler.files, std::vector<std::string>{"https://chromule.org/index.html"});
    QCOMPARE(handler.parameters, std::vector<std::string>{""});
    QCOMPARE(handler.directories, std::vector<std::string>{""});

    handler.result = 32; // the highest error code
    QVERIFY(!ui::ShellSucceeded(ui::ShellRun("x", "-p", "/tmp", ui::kSwShow, handler)));
    QCOMPARE(handler.parameters.back(), std::string("-p"));
    QCOMPARE(handler.directories.back(), std::string("/tmp"));
}

void TestWebLink::shellRunRefusesWhatDoesNotFit_data()
{
    QTest::addColumn<int>("slot"); // 0 file, 1 parameters, 2 directory
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");

    // With its terminating NUL this takes 1024 bytes. One character more is the first length
    // refused, and the rows try both sides of that limit in each of the three slots.
    const QByteArray longest(1023, 'a');
    for (int slot = 0; slot < 3; ++slot) {
        const QByteArray name = QByteArray::number(slot);
        QTest::newRow("slot " + name + ": 1023 characters fit") << slot << longest << true;
        QTest::newRow("slot " + name + ": 1024 do not") << slot << QByteArray(1024, 'a') << false;
        QTest::newRow("slot " + name + ": 100000 do not") << slot << QByteArray(100000, 'a') << false;
        // The length is given because the constructor would otherwise stop at the NUL: 18
        // characters before it, the NUL itself and 5 after it make 24.
        QTest::newRow("slot " + name + ": a NUL would cut it short")
            << slot << QByteArray("https://a.example/\0.evil", 24) << false;
    }
}

void TestWebLink::shellRunRefusesWhatDoesNotFit()
{
    QFETCH(int, slot);
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    // Built with an explicit size so that an embedded NUL survives into the call.
    const std::string s(text.constData(), static_cast<std::size_t>(text.size()));
    const std::string file = slot == 0 ? s : "https://chromule.org/index.html";
    const std::string params = slot == 1 ? s : "";
    const std::string dir = slot == 2 ? s : "";

    FakeHandler handler;
    const ui::ShellResult result = ui::ShellRun(file, params, dir, ui::kSwShow, handler);
    if (accepted) {
        QCOMPARE(result, ui::kShellOk);
        QCOMPARE(handler.files.size(), std::size_t{1});
        // Joining the three strings lets one comparison serve every slot. For slot 1 it is the
        // address, then the 1023 characters, then nothing.
        QCOMPARE(handler.files[0] + handler.parameters[0] + handler.directories[0], file + params + dir);
    } else {
        QVERIFY(!ui::ShellSucceeded(result));
        // Refusal has to come before the handler is called, not just show in the result.
        QVERIFY(handler.files.empty());
    }
}

void TestWebLink::clickOpensTheHomePageAndShowsNothing()
{
    // Declared before the rig, which is given its address, so it is destroyed after the rig.
    FakeHandler handler;
    MainWindowRig rig({.textHeight = ui::kDesignTextHeight, .defaultHandler = &handler});
    QVERIFY(rig.Activate());
    QTest::mouseClick(rig.main.Label3, Qt::LeftButton, {}, rig.main.Label3->rect().center());
    QCOMPARE(handler.files, std::vector<std::string>{"https://chromule.org/index.html"});
    QCOMPARE(handler.parameters, std::vector<std::string>{""});
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    // A press that leaves the label before the release is no click.
    QTest::mousePress(rig.main.Label3, Qt::LeftButton, {}, rig.main.Label3->rect().center());
    QTest::mouseRelease(rig.main.Label3, Qt::LeftButton, {}, QPoint(-5, -5));
    QCOMPARE(handler.files.size(), std::size_t{1});
}

void TestWebLink::clickWhileThePageOpensIsIgnored()
{
    FakeHandler handler;
    MainWindowRig rig({.textHeight = ui::kDesignTextHeight, .defaultHandler = &handler});
    QVERIFY(rig.Activate());
    int clicksMeanwhile = 0;
    handler.meanwhile = [&] {
        // Only the first call clicks again. Without the counter, a click that was not ignored
        // would call the handler, which would click again, without end.
        if (clicksMeanwhile++ == 0) {
            QTest::mouseClick(rig.main.Label3, Qt::LeftButton, {}, QPoint(10, 10));
        }
    };
    QTest::mouseClick(rig.main.Label3, Qt::LeftButton, {}, rig.main.Label3->rect().center());
    // A nested click that got through would have entered the handler again and made this 2.
    QCOMPARE(clicksMeanwhile, 1);
    QCOMPARE(handler.files.size(), std::size_t{1});

    // Once it is done, the link works again.
    QTest::mouseClick(rig.main.Label3, Qt::LeftButton, {}, QPoint(30, 10));
    QCOMPARE(handler.files.size(), std::size_t{2});
}

void TestWebLink::failureShowsTheErrorDialogAndTicksGoOn_data()
{
    QTest::addColumn<uint>("result");
    QTest::addColumn<int>("closingKey");
    QTest::newRow("no handler, closed with Enter") << uint(ui::kShellNoAssociation) << int(Qt::Key_Return);
    QTest::newRow("not found, closed with Escape") << uint(ui::kShellFileNotFound) << int(Qt::Key_Escape);
    // Zero has to count as a failure too, although it is no named error code here.
    QTest::newRow("0, closed with a click on OK") << 0U << int(Qt::Key_unknown);
}

void TestWebLink::failureShowsTheErrorDialogAndTicksGoOn()
{
    QFETCH(uint, result);
    QFETCH(int, closingKey);
    FakeHandler handler;
    handler.result = result;
    MainWindowRig rig({.textHeight = ui::kDesignTextHeight, .defaultHandler = &handler});
    QVERIFY(rig.Activate());
    // Started before the click, so that ticks are already running when the dialog opens its own
    // loop.
    rig.main.Timer1->start();

    ClickLinkAndInspectDialog(
        rig.main,
        [&](QMessageBox& box) {
            // A failed comparison returns from this lambda only. The helper still goes on to close
            // the dialog, so the test cannot hang on it.
            QCOMPARE(box.windowTitle(), QStringLiteral("Error"));
            QCOMPARE(box.text(), QStringLiteral("Web-site not found\r\nhttps://chromule.org/index.html"));
            QCOMPARE(box.icon(), QMessageBox::Critical);
            QCOMPARE(box.standardButtons(), QMessageBox::Ok);
            QCOMPARE(box.defaultButton(), box.button(QMessageBox::Ok));
            QCOMPARE(box.escapeButton(), box.button(QMessageBox::Ok));
            // The reading follows the cursor behind the dialog.
            const int copies = rig.screen.calls.copyScreen;
            // Waits by running the event loop while the dialog is still open. If 5 copies were
            // made so far, it passes once there are 8.
            QTRY_VERIFY(rig.screen.calls.copyScreen >= copies + 3);
        },
        static_cast<Qt::Key>(closingKey));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TestWebLink::desktopHandlerRunsXdgOpenWithoutAShell_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<uint>("result");

    // The script's exit code decides the result: 0 is success, 2 means file not found, and both 3
    // and 4 come back as no association.
    QTest::newRow("opened") << "https://chromule.org/index.html" << 0 << uint(ui::kShellOk);
    QTest::newRow("no tool for the address") << "https://chromule.org/index.html" << 3 << uint(ui::kShellNoAssociation);
    QTest::newRow("action failed") << "https://chromule.org/index.html" << 4 << uint(ui::kShellNoAssociation);
    QTest::newRow("no such file") << "/nonexistent" << 2 << uint(ui::kShellFileNotFound);
    // Nothing here may reach a shell: the handler gets the one argument as it is.
    QTest::newRow("shell metacharacters")
        << "https://a.example/x;touch${IFS}pwned $(touch pwned) `touch pwned` | & > pwned ' \" *" << 0
        << uint(ui::kShellOk);
}

void TestWebLink::desktopHandlerRunsXdgOpenWithoutAShell()
{
    QFETCH(QString, address);
    QFETCH(int, exitCode);
    QFETCH(uint, result);

    // A stand-in xdg-open first on PATH that writes down its arguments.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("args"));
    QFile script(dir.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Writes the number of arguments, then each on its own line, and ends with the row's exit
    // code. An address split at its spaces would show as a count above 1.
    script.write(
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1'\nexit %2\n").arg(log).arg(exitCode).toUtf8());
    // Flushes the buffered text, so the script is complete before it is run.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8() + ":" + oldPath);
    const QString oldDir = QDir::currentPath();
    // The metacharacter row names its file without a path, so a shell that ran it would create the
    // file here, where the last check looks.
    QDir::setCurrent(dir.path());

    ui::DesktopHandler handler;
    const ui::ShellResult got = ui::ShellRun(address.toStdString(), "", "", ui::kSwShow, handler);

    // The directory and PATH are put back before the comparisons, because a failed one returns at
    // once and would leave the changes to later tests.
    QDir::setCurrent(oldDir);
    qputenv("PATH", oldPath);
    QCOMPARE(got, ui::ShellResult{result});
    QFile args(log);
    QVERIFY(args.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(args.readAll()), QStringLiteral("1\n") + address + QLatin1Char('\n'));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));
}

void TestWebLink::desktopWithoutXdgOpenHasNoHandler()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    const QByteArray oldPath = qgetenv("PATH");
    // PATH holds nothing but the empty directory, so an xdg-open installed on the machine is not
    // found either.
    qputenv("PATH", empty.path().toUtf8());
    ui::DesktopHandler handler;
    const ui::ShellResult got = ui::ShellRun("https://chromule.org/index.html", "", "", ui::kSwShow, handler);
    qputenv("PATH", oldPath);
    QCOMPARE(got, ui::kShellNoAssociation);
}

// Creates the application object that the widgets need, then runs the slots. The moc include below
// is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestWebLink)
#include "tst_weblink.moc"
