// The one file the program stores: where it goes, that only a token is taken
// back from it, and that it is replaced whole and kept from other users.

#include <platform/wayland/RestoreToken.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using chromule::platform::wayland::ReadRestoreToken;
using chromule::platform::wayland::RestoreTokenPath;
using chromule::platform::wayland::WriteRestoreToken;

namespace {

// Letters, digits and hyphens, the form that has to be accepted both on writing and on reading
// back.
constexpr auto kToken = "6f1c7f0e-4a3b-4f21-9d2e-0b1a2c3d4e5f";

// Sets or unsets one variable for a test's length.
class Env {
public:
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so had_
    // records which it was. Both are read before the body changes the variable.
    Env(const char* name, const char* value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        value != nullptr ? qputenv(name, value) : qunsetenv(name);
    }
    // Runs also when a failed check leaves the slot early, so later rows find the environment as
    // it was.
    ~Env() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

private:
    // Kept as a pointer and used again in the destructor, so the name must outlive the object;
    // string literals do.
    const char* name_;
    QByteArray old_;
    bool had_;
};

// The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. A missing file
// gives 0, which no check here expects.
mode_t Mode(const std::filesystem::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class TestRestoreToken : public QObject {
    Q_OBJECT

private slots:
    void pathFollowsTheStateDirectory_data()
    {
        QTest::addColumn<QByteArray>("stateHome"); // empty: unset
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("expected");

        QTest::newRow("XDG_STATE_HOME") << QByteArray("/s") << QByteArray("/h") << "/s/chromule/restore-token";
        QTest::newRow("default under HOME")
            << QByteArray() << QByteArray("/h") << "/h/.local/state/chromule/restore-token";
        // The XDG rules have relative paths ignored; otherwise the file would land wherever the
        // program was started.
        QTest::newRow("relative XDG_STATE_HOME is ignored")
            << QByteArray("state") << QByteArray("/h") << "/h/.local/state/chromule/restore-token";
        // With nowhere to store the token the path is empty, not a relative one.
        QTest::newRow("no home at all") << QByteArray() << QByteArray() << QString();
    }

    void pathFollowsTheStateDirectory()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        // Named objects, so that both variables stay changed until the slot ends.
        const Env state("XDG_STATE_HOME", stateHome.isEmpty() ? nullptr : stateHome.constData());
        const Env h("HOME", home.isEmpty() ? nullptr : home.constData());
        QCOMPARE(QString::fromStdString(RestoreTokenPath().string()), expected);
    }

    void takesBackOnlyAToken_data()
    {
        // QByteArray() is null while QByteArray("") is merely empty, which keeps "no file" apart
        // from "empty file".
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<bool>("taken");

        // The newline is not part of the token: what is read back has to equal kToken without it.
        QTest::newRow("as written") << QByteArray(kToken) + "\n" << true;
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray("") << false;
        // The length is given because the bytes include a null, where the array would otherwise
        // end.
        QTest::newRow("binary") << QByteArray("\x01\xff\xfe\x00zz", 6) << false;
        QTest::newRow("two words") << QByteArray("abc def") << false;
        QTest::newRow("an option") << QByteArray("a;b=c") << false;
        // Each character would do in a token, so only the length can be the reason to refuse it.
        QTest::newRow("far too long") << QByteArray(100000, 'a') << false;
    }

    void takesBackOnlyAToken()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, taken);
        const QTemporaryDir dir;
        const std::filesystem::path path = dir.filePath("restore-token").toStdString();
        if (!content.isNull()) {
            // Closed at the end of this block, so the content is on its way to the file before it
            // is read.
            QFile f(QString::fromStdString(path));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const auto token = ReadRestoreToken(path);
        QCOMPARE(token.has_value(), taken);
        if (taken) {
            QCOMPARE(QString::fromStdString(*token), QString::fromLatin1(kToken));
        }
    }

    void writesItForTheUserAlone()
    {
        const QTemporaryDir dir;
        const std::filesystem::path path =
            std::filesystem::path(dir.path().toStdString()) / "chromule" / "restore-token";
        // The first write has to create the folder, the second has to replace a file that is
        // already there.
        WriteRestoreToken(path, "old-token");
        WriteRestoreToken(path, kToken);
        QCOMPARE(QString::fromStdString(ReadRestoreToken(path).value_or("")), QString::fromLatin1(kToken));
        QCOMPARE(Mode(path), mode_t(0600));
        QCOMPARE(Mode(path.parent_path()), mode_t(0700));
        // Replaced whole: nothing of the old one, no temporary file left.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
    }

    void aPlaceItCannotWriteLosesNothingElse()
    {
        const QTemporaryDir dir;
        // A file where the folder should be.
        const std::filesystem::path blocker = dir.filePath("chromule").toStdString();
        QFile f(QString::fromStdString(blocker));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept");
        // Writes out what is buffered, so that the file really holds "kept" before the attempt
        // below.
        f.close();
        // The parent is a plain file, so no folder can be made there. The call has to come back
        // without throwing.
        WriteRestoreToken(blocker / "restore-token", kToken);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("kept"));
        // Nor is what cannot be a token stored.
        const std::filesystem::path path = dir.filePath("t").toStdString();
        // The folder exists and can be written to, so if no file appears it is because of the
        // slashes and dots in the text.
        WriteRestoreToken(path, "../../etc/passwd");
        QVERIFY(!std::filesystem::exists(path));
    }
};

QTEST_APPLESS_MAIN(TestRestoreToken)
#include "tst_restoretoken.moc"
