/*
 * Checks how 32-bit TColor values are built from channels, written out in three notations and
 * matched to their identifiers. Expected results sit in data tables: Qt Test runs each _data slot
 * first, then the slot of the same name once per row, which fetches its columns by name. System
 * colours are resolved through a FakeSystemColors passed to FormatColor, so the expected HEX texts
 * do not hang on the desktop running the test. The identifier table is checked entry by entry and
 * then as a whole, since lookup by value relies on its order and on its values being distinct.
 */
#include <notation/Notation.h>
#include <support/FakeSystemColors.h>
#include <support/Printing.h>

#include <QtTest/QtTest>

#include <set>

using namespace chromule::notation;
using chromule::test::FakeSystemColors;

class TestNotation : public QObject {
    Q_OBJECT

private slots:
    void fromRgbPutsRedInTheLowByte();
    void formatColor_data();
    void formatColor();
    void unknownNotationGivesNothing_data();
    void unknownNotationGivesNothing();
    void identifierTable_data();
    void identifierTable();
    void identifierTableHasFiftyTwoDistinctValues();
};

void TestNotation::fromRgbPutsRedInTheLowByte()
{
    const TColor c = TColor::FromRgb(0x12, 0x34, 0x56);
    // Red 0x12 fills bits 0 to 7, green 0x34 bits 8 to 15 and blue 0x56 bits 16 to 23, so the
    // number reads backwards from the RRGGBB order of HEX. Three different bytes make any swapped
    // pair show up.
    QCOMPARE(c.Bits(), 0x00563412U);
    QCOMPARE(c.Red(), 0x12);
    QCOMPARE(c.Green(), 0x34);
    QCOMPARE(c.Blue(), 0x56);
}

// Each row gives one value and its text in all three notations. The bits are written as
// 0x00BBGGRR, while the HEX and RGB texts put red first.
void TestNotation::formatColor_data()
{
    QTest::addColumn<quint32>("bits");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("rgb");
    QTest::addColumn<QString>("tcolor");

    QTest::newRow("black") << 0x00000000U << "#000000"
                           << "0,0,0"
                           << "clBlack";
    QTest::newRow("white") << 0x00FFFFFFU << "#FFFFFF"
                           << "255,255,255"
                           << "clWhite";
    // Channels that differ, so a red/blue swap cannot pass.
    QTest::newRow("pure red") << 0x000000FFU << "#FF0000"
                              << "255,0,0"
                              << "clRed";
    QTest::newRow("pure blue") << 0x00FF0000U << "#0000FF"
                               << "0,0,255"
                               << "clBlue";
    // Low byte 0xFF is red, 0x80 green and 0x00 blue, hence FF8000. With no identifier for the
    // value, TColor text falls back to a dollar sign and all eight hex digits, in the stored byte
    // order rather than that of HEX.
    QTest::newRow("orange, unnamed") << 0x000080FFU << "#FF8000"
                                     << "255,128,0"
                                     << "$000080FF";
    QTest::newRow("three distinct channels") << 0x00336699U << "#996633"
                                             << "153,102,51"
                                             << "$00336699";
    // HEX pads each channel to two digits, so 0x0C gives 0C, while RGB writes plain decimals: 12,
    // not 012.
    QTest::newRow("single-digit channels keep hex zeros only") << 0x000A0B0CU << "#0C0B0A"
                                                               << "12,11,10"
                                                               << "$000A0B0C";
    QTest::newRow("gray, named") << 0x00808080U << "#808080"
                                 << "128,128,128"
                                 << "clGray";
    // Differs from clGray by one in the red byte: a name is given for an exact match, not for the
    // nearest colour.
    QTest::newRow("one above gray, unnamed") << 0x00808081U << "#818080"
                                             << "129,128,128"
                                             << "$00808081";
    QTest::newRow("money green") << 0x00C0DCC0U << "#C0DCC0"
                                 << "192,220,192"
                                 << "clMoneyGreen";
    QTest::newRow("med gray") << 0x00A4A0A0U << "#A0A0A4"
                              << "160,160,164"
                              << "clMedGray";
    // A plain colour whose red byte is a system index must not be resolved.
    QTest::newRow("plain colour with red 8") << 0x00000008U << "#080000"
                                             << "8,0,0"
                                             << "$00000008";

    // System colours: HEX asks the desktop, RGB and TColor read the value itself.
    QTest::newRow("clWindowText") << 0xFF000008U << "#112233"
                                  << "8,0,0"
                                  << "clWindowText";
    // The low byte 0x0F is system index 15. HEX shows the colour the fake palette holds for it,
    // but RGB reads the same byte as red and gives 15,0,0.
    QTest::newRow("clBtnFace") << 0xFF00000FU << "#C8D0D4"
                               << "15,0,0"
                               << "clBtnFace";
    // An unreadable pixel: index 255 names no desktop element.
    QTest::newRow("unreadable pixel 0xFFFFFFFF") << 0xFFFFFFFFU << "#000000"
                                                 << "255,255,255"
                                                 << "$FFFFFFFF";
    // Positive, so never resolved.
    QTest::newRow("clNone") << 0x1FFFFFFFU << "#FFFFFF"
                            << "255,255,255"
                            << "clNone";
    // The low three bytes are zero, so HEX and RGB match those of black. The name still differs,
    // because the lookup compares the top byte too.
    QTest::newRow("clDefault") << 0x20000000U << "#000000"
                               << "0,0,0"
                               << "clDefault";
}

void TestNotation::formatColor()
{
    QFETCH(quint32, bits);
    QFETCH(QString, hex);
    QFETCH(QString, rgb);
    QFETCH(QString, tcolor);
    const FakeSystemColors system;
    const TColor c(bits);

    // A missing result becomes a text that no row expects, so the comparison fails and prints it
    // instead of dereferencing an empty optional.
    const auto asText = [](const std::optional<std::string>& s) {
        return s ? QString::fromStdString(*s) : QStringLiteral("<nothing>");
    };
    QCOMPARE(asText(FormatColor(c, kHex, system)), hex);
    QCOMPARE(asText(FormatColor(c, kRgb, system)), rgb);
    QCOMPARE(asText(FormatColor(c, kTColor, system)), tcolor);
}

void TestNotation::unknownNotationGivesNothing_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("none selected (-1)") << -1;
    QTest::newRow("one past the last (3)") << 3;
}

// Tried with a plain and a system colour, so that neither path returns text for an index outside
// the three notations.
void TestNotation::unknownNotationGivesNothing()
{
    QFETCH(int, index);
    const FakeSystemColors system;
    QVERIFY(!FormatColor(clRed, index, system).has_value());
    QVERIFY(!FormatColor(clWindowText, index, system).has_value());
}

void TestNotation::identifierTable_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("bits");

    struct Row {
        const char* name;
        quint32 bits;
    };
    // The top byte marks a system colour and the low byte carries its index: sys | 15 is
    // 0xFF00000F. Index 0 gives 0xFF000000, which the top byte alone keeps apart from clBlack.
    constexpr quint32 sys = 0xFF000000U;
    // Table order matters: lookups take the first entry that matches.
    const Row rows[] = {
        {"clBlack", 0x000000},
        {"clMaroon", 0x000080},
        {"clGreen", 0x008000},
        {"clOlive", 0x008080},
        {"clNavy", 0x800000},
        {"clPurple", 0x800080},
        {"clTeal", 0x808000},
        {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0},
        {"clRed", 0x0000FF},
        {"clLime", 0x00FF00},
        {"clYellow", 0x00FFFF},
        {"clBlue", 0xFF0000},
        {"clFuchsia", 0xFF00FF},
        {"clAqua", 0xFFFF00},
        {"clWhite", 0xFFFFFF},
        {"clMoneyGreen", 0xC0DCC0},
        {"clSkyBlue", 0xF0CAA6},
        {"clCream", 0xF0FBFF},
        {"clMedGray", 0xA4A0A0},
        {"clActiveBorder", sys | 10},
        {"clActiveCaption", sys | 2},
        {"clAppWorkSpace", sys | 12},
        {"clBackground", sys | 1},
        {"clBtnFace", sys | 15},
        {"clBtnHighlight", sys | 20},
        {"clBtnShadow", sys | 16},
        {"clBtnText", sys | 18},
        {"clCaptionText", sys | 9},
        {"clDefault", 0x20000000},
        {"clGradientActiveCaption", sys | 27},
        {"clGradientInactiveCaption", sys | 28},
        {"clGrayText", sys | 17},
        {"clHighlight", sys | 13},
        {"clHighlightText", sys | 14},
        {"clHotLight", sys | 26},
        {"clInactiveBorder", sys | 11},
        {"clInactiveCaption", sys | 3},
        {"clInactiveCaptionText", sys | 19},
        {"clInfoBk", sys | 24},
        {"clInfoText", sys | 23},
        {"clMenu", sys | 4},
        {"clMenuBar", sys | 30},
        {"clMenuHighlight", sys | 29},
        {"clMenuText", sys | 7},
        {"clNone", 0x1FFFFFFF},
        {"clScrollBar", sys | 0},
        {"cl3DDkShadow", sys | 21},
        {"cl3DLight", sys | 22},
        {"clWindow", sys | 5},
        {"clWindowFrame", sys | 6},
        {"clWindowText", sys | 8},
    };
    static_assert(std::size(rows) == 52);
    int position = 0;
    for (const Row& row : rows) {
        // The position follows the order of the rows, so moving a row changes the table index it
        // is checked against.
        QTest::newRow(row.name) << position++ << QString::fromLatin1(row.name) << row.bits;
    }
}

void TestNotation::identifierTable()
{
    QFETCH(int, position);
    QFETCH(QString, name);
    QFETCH(quint32, bits);

    const auto table = ColorIdentifiers();
    // Stops a table that is too short from being indexed past its end.
    QVERIFY(position < static_cast<int>(table.size()));
    const NamedColor& entry = table[static_cast<std::size_t>(position)];
    QCOMPARE(QString::fromUtf8(entry.name.data(), static_cast<qsizetype>(entry.name.size())), name);
    QCOMPARE(entry.value, TColor(bits));

    // Now the other way round, from value to name. An earlier entry with the same value would be
    // found first and fail here.
    const auto found = ColorName(TColor(bits));
    QVERIFY(found.has_value());
    QCOMPARE(QString::fromUtf8(found->data(), static_cast<qsizetype>(found->size())), name);
    QCOMPARE(QString::fromStdString(ColorToTColorText(TColor(bits))), name);
}

// The row test looks only at positions 0 to 51, so the size check is what catches an entry added
// at the end.
void TestNotation::identifierTableHasFiftyTwoDistinctValues()
{
    const auto table = ColorIdentifiers();
    QCOMPARE(table.size(), std::size_t{52});
    std::set<quint32> values;
    for (const NamedColor& entry : table) {
        // insert reports false in second when the value is already in the set; the message then
        // names the later of the two entries.
        QVERIFY2(values.insert(entry.value.Bits()).second, entry.name.data());
    }
}

// Runs the tests without creating an application object, so nothing added here may depend on one,
// such as an event loop.
QTEST_APPLESS_MAIN(TestNotation)
#include "tst_notation.moc"
