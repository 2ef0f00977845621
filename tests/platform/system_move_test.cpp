/*
 * Checks that start_system_move refuses a null widget and a widget without a native window, and
 * creates none.
 */
#include "platform/system_move.h"

#include <QTest>
#include <QWidget>

class SystemMoveTest : public QObject {
    Q_OBJECT
private slots:
    void refusesWithoutAWindow()
    {
        QVERIFY(!platform::start_system_move(nullptr));
        QWidget hidden;  // never shown: no native window yet
        QVERIFY(!platform::start_system_move(&hidden));
        QVERIFY(!hidden.windowHandle());
    }
};

QTEST_MAIN(SystemMoveTest)
#include "system_move_test.moc"
