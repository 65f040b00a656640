// The form as a screen reader meets it, through Qt's accessibility
// interfaces: a name and a description for every control, the reading from
// the result field, an event each time the reading changes, and what the
// values are where the screen says they are not sRGB.

#include "Fixture.h"

#include <notation/Notation.h>

#include <QAccessible>
#include <QLabel>
#include <QRadioButton>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <map>
#include <vector>

using chromule::test::MainWindowRig;
namespace notation = chromule::notation;

namespace {

struct Event {
    QAccessible::Event type;
    QObject* object;
    QString inserted; // text insertions and updates only
};

std::vector<Event> events;

void Record(QAccessibleEvent* event)
{
    QString inserted;
    QAccessible::Event type = event->type();
    // Qt tells a first text as an insertion, a later one as an update.
    if (type == QAccessible::TextInserted) {
        inserted = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
        type = QAccessible::TextUpdated;
    } else if (type == QAccessible::TextUpdated) {
        inserted = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
    }
    events.push_back({type, event->object(), inserted});
}

// The events of one kind about one control (a new text also moves the caret).
std::vector<Event> EventsFor(const QObject* object, QAccessible::Event type)
{
    std::vector<Event> found;
    for (const Event& e : events) {
        if (e.object == object && e.type == type) {
            found.push_back(e);
        }
    }
    return found;
}

QAccessibleInterface* Accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { events.clear(); }

    void everyControlHasANameAndADescription_data();
    void everyControlHasANameAndADescription();
    void theFieldGivesTheReadingReadOnly();
    void aNewReadingIsAnnouncedOnceByFieldAndSwatch();
    void valuesNotInSrgbAreSaidToBeWhatTheyAre();
};

void TestAccessibility::initTestCase()
{
    // As when a screen reader listens: only then does Qt send the events.
    // The handler stands in for the bridge to it.
    QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY2(platform != nullptr, "this Qt platform has no accessibility");
    QAccessible::installUpdateHandler(Record);
    platform->setActive(true);
    QVERIFY(QAccessible::isActive());
}

void TestAccessibility::everyControlHasANameAndADescription_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");

    QTest::newRow("swatch") << "Panel1"
                            << "Selected color" << int(QAccessible::Client);
    QTest::newRow("result field") << "t_Result"
                                  << "Reading" << int(QAccessible::EditableText);
    QTest::newRow("check box") << "CheckBox1"
                               << "Color is selected" << int(QAccessible::CheckBox);
    QTest::newRow("notation group") << "RadioGroup1"
                                    << "Color types" << int(QAccessible::Grouping);
    QTest::newRow("HEX") << "HEX"
                         << "HEX" << int(QAccessible::RadioButton);
    QTest::newRow("RGB") << "RGB"
                         << "RGB" << int(QAccessible::RadioButton);
    QTest::newRow("TColor") << "TColor"
                            << "TColor" << int(QAccessible::RadioButton);
    QTest::newRow("link") << "Label3"
                          << "Chromule web page" << int(QAccessible::StaticText);
}

void TestAccessibility::everyControlHasANameAndADescription()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(int, role);

    MainWindowRig rig;
    chromule::ui::TMain& m = rig.main;
    const std::map<QString, QWidget*> controls{
        {"Panel1", m.Panel1},
        {"t_Result", m.t_Result},
        {"CheckBox1", m.CheckBox1},
        {"RadioGroup1", m.RadioGroup1},
        {"HEX", m.RadioGroup1->Button(notation::kHex)},
        {"RGB", m.RadioGroup1->Button(notation::kRgb)},
        {"TColor", m.RadioGroup1->Button(notation::kTColor)},
        {"Label3", m.Label3},
    };
    QAccessibleInterface* iface = Accessible(controls.at(control));
    QVERIFY(iface != nullptr && iface->isValid());
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(int(iface->role()), role);
    const QString description = iface->text(QAccessible::Description);
    QVERIFY2(description.size() > 5, qPrintable(description));
    // A description that only repeats the name tells nothing more.
    QVERIFY(description != name);
}

void TestAccessibility::theFieldGivesTheReadingReadOnly()
{
    MainWindowRig rig;
    chromule::ui::TMain& m = rig.main;
    QAccessibleInterface* field = Accessible(m.t_Result);
    QVERIFY(field != nullptr);
    QAccessibleTextInterface* text = field->textInterface();
    QVERIFY(text != nullptr);
    QVERIFY(field->state().readOnly);
    QCOMPARE(text->characterCount(), 0);

    rig.Show(0x123456);
    QCOMPARE(field->text(QAccessible::Value), QStringLiteral("#123456"));
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("#123456"));

    // Another notation: the same sample read out in it.
    m.RadioGroup1->Button(notation::kRgb)->click();
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("18,52,86"));
    QVERIFY(field->state().readOnly);
    // The choice is told as the checked one of the three.
    for (int i = 0; i < chromule::ui::RadioGroup::kItems; ++i) {
        const QAccessible::State item = Accessible(m.RadioGroup1->Button(i))->state();
        QVERIFY(item.checkable);
        QCOMPARE(bool(item.checked), i == notation::kRgb);
    }
}

void TestAccessibility::aNewReadingIsAnnouncedOnceByFieldAndSwatch()
{
    MainWindowRig rig;
    chromule::ui::TMain& m = rig.main;
    QAccessibleInterface* swatch = Accessible(m.Panel1);
    QVERIFY(swatch != nullptr);
    QCOMPARE(swatch->text(QAccessible::Description), QStringLiteral("No reading yet"));

    events.clear();
    rig.Show(0x123456);
    QCOMPARE(swatch->text(QAccessible::Description), QStringLiteral("#123456: red 18, green 52, blue 86"));
    std::vector<Event> field = EventsFor(m.t_Result, QAccessible::TextUpdated);
    QCOMPARE(field.size(), std::size_t(1));
    QCOMPARE(field[0].inserted, QStringLiteral("#123456"));
    std::vector<Event> panel = EventsFor(m.Panel1, QAccessible::DescriptionChanged);
    QCOMPARE(panel.size(), std::size_t(1));

    // The same colour on the next ticks: nothing new to say.
    events.clear();
    rig.Tick();
    rig.Tick();
    QVERIFY(EventsFor(m.t_Result, QAccessible::TextUpdated).empty());
    QVERIFY(EventsFor(m.Panel1, QAccessible::DescriptionChanged).empty());

    rig.Show(0xFF0000);
    field = EventsFor(m.t_Result, QAccessible::TextUpdated);
    QCOMPARE(field.size(), std::size_t(1));
    QCOMPARE(field[0].inserted, QStringLiteral("#FF0000"));
    QCOMPARE(swatch->text(QAccessible::Description), QStringLiteral("#FF0000: red 255, green 0, blue 0"));

    // Held: the screen changes, the reading and what is said of it do not.
    m.CheckBox1->setChecked(true);
    events.clear();
    rig.Show(0x00FF00);
    QVERIFY(EventsFor(m.t_Result, QAccessible::TextUpdated).empty());
    QVERIFY(EventsFor(m.Panel1, QAccessible::DescriptionChanged).empty());
    QCOMPARE(swatch->text(QAccessible::Description), QStringLiteral("#FF0000: red 255, green 0, blue 0"));
}

void TestAccessibility::valuesNotInSrgbAreSaidToBeWhatTheyAre()
{
    MainWindowRig rig;
    chromule::ui::TMain& m = rig.main;
    QAccessibleInterface* field = Accessible(m.t_Result);
    QVERIFY(field != nullptr);
    const QString described = field->text(QAccessible::Description);
    const QString note = QStringLiteral("Values as the desktop encodes them: BT.2020 primaries, PQ transfer, not sRGB");

    rig.screen.encoding = "BT.2020 primaries, PQ transfer";
    events.clear();
    rig.Show(0x123456);
    // The reading is the value as it came, said to be what it is.
    QCOMPARE(m.t_Result->text(), QStringLiteral("#123456"));
    QCOMPARE(m.t_Result->toolTip(), note);
    QCOMPARE(field->text(QAccessible::Description), described + ". " + note);
    QCOMPARE(m.Panel1->ColorDescription(), "#123456: red 18, green 52, blue 86. " + note);
    QCOMPARE(EventsFor(m.t_Result, QAccessible::DescriptionChanged).size(), std::size_t(1));

    // Not said again while it stands.
    events.clear();
    rig.Show(0xFF0000);
    QVERIFY(EventsFor(m.t_Result, QAccessible::DescriptionChanged).empty());

    // sRGB again: nothing more than before.
    rig.screen.encoding.clear();
    rig.Tick();
    QVERIFY(m.t_Result->toolTip().isEmpty());
    QCOMPARE(field->text(QAccessible::Description), described);
    QCOMPARE(m.Panel1->ColorDescription(), QStringLiteral("#FF0000: red 255, green 0, blue 0"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
