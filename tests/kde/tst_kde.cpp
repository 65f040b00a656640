#include <QTest>
class TestKde : public QObject {
    Q_OBJECT
};
QTEST_GUILESS_MAIN(TestKde)
#include "tst_kde.moc"
