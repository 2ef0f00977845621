// The upgrade window: its widget tree, its look from the compiled-in style sheet, dragging, and the
// exit path.
#include "QXLAppUpdate.h"
#include "QXLMessageBox.h"
#include "form_inspection.h"
#include "support/glog_capture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QResource>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

using formtest::describe;
using formtest::pixelIs;

namespace {

// Resource paths of the compiled-in style sheet and close icon; they are read through Qt's
// resource system.
const QString CSS = ":/QXLAppUpdate/Resources/varava_upgrade.css";
const QString ICON = ":/QXLAppUpdate/Resources/qxlclose.png";
// Expected colors of the panel, the progress chunk, and the icon strokes and bar groove, compared
// exactly by pixelIs.
const QColor PANEL("#2C2C36");
const QColor CHUNK("#FFE10A");
const QColor WHITE("#FFFFFF");

// Finds a named descendant of type T and ends the whole run with qFatal if it is missing, so
// callers never dereference null.
template <typename T>
T* child(QWidget& w, const char* name)
{
    T* found = w.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Counts mouse presses that reach the watched object.
class PressCounter : public QObject {
public:
    // Counts only MouseButtonPress events that reach the filtered object.
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress)
            ++presses;
        // Returning false lets every event go on to its target, so counting changes nothing about
        // how the window behaves.
        return false;
    }
};

}  // namespace

// Each private slot is one test; glog is captured for the object's whole life so that exitClient's
// record can be read.
class QXLAppUpdateTest : public QObject {
    Q_OBJECT

    qxtest::glog_capture m_log;

private slots:
    void widgetTree()
    {
        QXLAppUpdate w;
        QCOMPARE(w.objectName(), QString("QXLAppUpdate"));
        QWidget* central = w.centralWidget();
        QCOMPARE(central->objectName(), QString("centralWidget"));
        // shape reads "name spacing L,T,R,B": here the spacing is 10 and the margins are 11 px on
        // every side.
        QCOMPARE(formtest::shape(central->layout()), QString("verticalLayout_2 10 11,11,11,11"));
        // The trailing spacer is 20x0 and expands vertically, so it takes the spare height below
        // the content.
        QCOMPARE(formtest::items(central->layout()),
                 (QStringList{"widget1Title", "widget2Content", "spacer 20x0 Minimum/Expanding"}));

        auto* title = child<QWidget>(w, "widget1Title");
        QCOMPARE(title->minimumSize(), QSize(0, 38));
        // 16777215 is Qt's maximum widget size, so only the height is pinned, at 38.
        QCOMPARE(title->maximumSize(), QSize(16777215, 38));
        QCOMPARE(formtest::shape(title->layout()), QString("horizontalLayout 10 30,0,0,16"));
        QCOMPARE(formtest::items(title->layout()), (QStringList{"spacer 180x20 Expanding/Minimum", "labelTitle",
                                                                "spacer 180x20 Expanding/Minimum", "pushButtonClose"}));
        // The close button is raised, then the title label above it.
        QCOMPARE(formtest::stacking(title), (QStringList{"pushButtonClose", "labelTitle"}));

        auto* labelTitle = child<QLabel>(w, "labelTitle");
        QCOMPARE(labelTitle->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(labelTitle->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(labelTitle->minimumSize(), QSize(200, 22));
        QCOMPARE(labelTitle->maximumSize(), QSize(16777215, 22));
        QCOMPARE(labelTitle->alignment(), Qt::AlignCenter);
        QCOMPARE(labelTitle->text(), QString());  // the form's "title" is cleared

        auto* close = child<QPushButton>(w, "pushButtonClose");
        QCOMPARE(close->minimumSize(), QSize(20, 20));
        QCOMPARE(close->maximumSize(), QSize(20, 20));
        QCOMPARE(close->text(), QString());

        auto* content = child<QWidget>(w, "widget2Content");
        QCOMPARE(content->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(content->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(formtest::shape(content->layout()), QString("verticalLayout 10 11,11,11,11"));
        QCOMPARE(formtest::items(content->layout()), (QStringList{"labelUpgradeTip", "progressBarUpgrade"}));
        auto* tip = child<QLabel>(w, "labelUpgradeTip");
        QCOMPARE(tip->minimumSize(), QSize(0, 40));
        QCOMPARE(tip->text(), QString("正在进行升级，请耐心等待"));
        auto* bar = child<QProgressBar>(w, "progressBarUpgrade");
        QCOMPARE(bar->minimumSize(), QSize(0, 24));
        QCOMPARE(bar->maximumSize(), QSize(16777215, 24));
        // The bar starts empty on a 0 to 100 scale.
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);

        QCOMPARE(w.menuBar()->objectName(), QString("menuBar"));
        QCOMPARE(w.statusBar()->objectName(), QString("statusBar"));
        auto* toolBar = child<QToolBar>(w, "mainToolBar");
        QCOMPARE(w.toolBarArea(toolBar), Qt::TopToolBarArea);
    }

    void windowLook()
    {
        QXLAppUpdate w;
        QCOMPARE(w.size(), QSize(500, 240));  // not the form's 502 x 222
        QCOMPARE(w.windowTitle(), QString("ZOZeririz"));
        QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        // Frameless and without a title hint, the window draws its own title row; that is why it
        // handles dragging itself.
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowTitleHint));
        // Required for the transparent corners that renderedByTheStyleSheet checks.
        QVERIFY(w.testAttribute(Qt::WA_TranslucentBackground));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.isWindow());
        // The menu bar, status bar and tool bar stay in the tree but are hidden once the window is
        // shown.
        QVERIFY(!w.menuBar()->isVisible());
        QVERIFY(!w.statusBar()->isVisible());
        QVERIFY(!child<QToolBar>(w, "mainToolBar")->isVisible());
        QVERIFY(child<QWidget>(w, "progressBarUpgrade")->isVisible());
    }

    void styleSheetResource()
    {
        QResource css(CSS), icon(ICON);
        QVERIFY(css.isValid());
        QVERIFY(icon.isValid());
        // The sheet is stored zlib-compressed and the icon uncompressed; QFile still reads the
        // sheet as plain text.
        QCOMPARE(css.compressionAlgorithm(), QResource::ZlibCompression);
        QCOMPARE(icon.compressionAlgorithm(), QResource::NoCompression);

        QFile file(CSS);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The exact byte count pins the stored sheet, so any edit to it must update this number.
        QCOMPARE(text.size(), 2980);
        QVERIFY(!text.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(text.count("\r\n"), text.count('\n'));  // every line ends in CR LF
        // Together with the previous check, equal counts rule out a lone CR as well as a lone LF.
        QCOMPARE(text.count('\r'), text.count('\n'));

        QString sheet = QString::fromUtf8(text);
        // The two comments are removed non-greedily before parsing, so their text can't be taken
        // for selectors.
        QCOMPARE(sheet.count("/*"), 2);
        sheet.remove(QRegularExpression(R"(/\*.*?\*/)", QRegularExpression::DotMatchesEverythingOption));
        QStringList selectors;
        // Each match captures the text before one brace block, and trimming gives the selectors in
        // file order; the pattern does not handle nested braces.
        QRegularExpressionMatchIterator it = QRegularExpression(R"(([^{}]+)\{[^{}]*\})").globalMatch(sheet);
        while (it.hasNext())
            selectors << it.next().captured(1).trimmed();
        const QStringList expected{
            "QLabel",
            "QLabel:disabled",
            "QPushButton",
            "QLineEdit, QTextEdit, QPlainTextEdit",
            "QSpinBox,QDoubleSpinBox",
            "QXLAppUpdate",
            "QWidget#centralWidget",
            "QWidget#widget1Title,QWidget#widget2Content",
            "QPushButton#pushButtonClose",
            "QPushButton#pushButtonClose:hover",
            "QPushButton#pushButtonCancel",
            "QPushButton#pushButtonSave,QPushButton#pushButtonConfirm",
            "QPushButton#pushButtonCancel:hover,QPushButton#pushButtonSave:hover,QPushButton#pushButtonConfirm:hover",
            "QLabel#labelTitle",
            "QLabel#labelUpgradeTip",
            "QProgressBar#progressBarUpgrade",
            "QProgressBar#progressBarUpgrade::chunk",
            "XJBasePopupDialog",
            "XJBasePopupDialog QWidget#widgetBg",
            "XJBasePopupDialog QWidget#widget1Title",
            "XJBasePopupDialog QWidget#widget3Bottom",
            "QXLMessageBox",
            "QXLMessageBox QWidget#widgetMessage,QWidget#widgetMsgBottom",
            "QXLMessageBox QLabel#labelMessage"};
        // Order matters: adding, removing or moving a rule breaks this comparison.
        QCOMPARE(selectors, expected);

        // The window hands the whole sheet to the application.
        QXLAppUpdate w;
        // Constructing the window installs the sheet on qApp, equal to the resource bytes decoded
        // as UTF-8.
        QCOMPARE(qApp->styleSheet(), QString::fromUtf8(text));

        const QImage image(ICON);
        QCOMPARE(image.size(), QSize(40, 40));
        QVERIFY(image.hasAlphaChannel());
        // The icon's corners and the middle of its top edge are fully transparent, so the button
        // background shows through there.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(39, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(20, 2).alpha(), 0);
        QVERIFY(pixelIs(image, {20, 20}, WHITE));  // where the strokes cross
        QVERIFY(pixelIs(image, {9, 9}, WHITE));
        QVERIFY(pixelIs(image, {30, 9}, WHITE));
    }

    void byteOrderMarkIsRemoved_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // The rows cover: a mark before CR LF text that is kept, no mark, a mark alone giving an
        // empty string, and a mark before UTF-8 text that must decode.
        QTest::newRow("with mark") << QByteArray("\xEF\xBB\xBFQLabel { color: red; }\r\n")
                                   << QString("QLabel { color: red; }\r\n");
        QTest::newRow("without mark") << QByteArray("QLabel { color: red; }") << QString("QLabel { color: red; }");
        QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << QString();
        QTest::newRow("UTF-8 text") << QByteArray("\xEF\xBB\xBF/* \xE6\x8F\x90\xE7\xA4\xBA */")
                                    << QString("/* 提示 */");
    }

    void byteOrderMarkIsRemoved()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QFile file(dir.filePath("style.css"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // readStyleSheet drops a leading mark and decodes the rest.
        QCOMPARE(QXLAppUpdate::readStyleSheet(file.fileName()), expected);
        // A missing file gives an empty string rather than an error.
        QCOMPARE(QXLAppUpdate::readStyleSheet(dir.filePath("missing.css")), QString());
    }

    void renderedByTheStyleSheet()
    {
        QXLAppUpdate w;
        auto* bar = child<QProgressBar>(w, "progressBarUpgrade");
        // At 50 the chunk ends mid-bar, so points an eighth of the width in from each end lie
        // clearly in the chunk and in the groove.
        bar->setValue(50);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QImage image = w.grab().toImage();
        QCOMPARE(image.size(), QSize(500, 240));

        // Rounded dark panel on a transparent window.
        for (QPoint corner : {QPoint(0, 0), QPoint(2, 2), QPoint(499, 0), QPoint(0, 239), QPoint(497, 237)})
            QVERIFY2(image.pixelColor(corner).alpha() == 0, qPrintable(describe(image, corner)));
        for (QPoint inside : {QPoint(5, 120), QPoint(250, 3), QPoint(494, 200), QPoint(12, 2)})
            QVERIFY2(pixelIs(image, inside, PANEL), qPrintable(describe(image, inside)));

        // The half-full bar: yellow chunk on the left, white groove on the right.
        const QRect r(bar->mapTo(&w, QPoint(0, 0)), bar->size());
        // For example, a bar 400 px wide starting at x 50 gives filled at x 100 and empty at x 449
        // - 50 = 399.
        const QPoint filled(r.left() + r.width() / 8, r.center().y());
        const QPoint empty(r.right() - r.width() / 8, r.center().y());
        QVERIFY2(pixelIs(image, filled, CHUNK), qPrintable(describe(image, filled)));
        QVERIFY2(pixelIs(image, empty, WHITE), qPrintable(describe(image, empty)));

        // The close button shows the icon over the panel.
        auto* close = child<QPushButton>(w, "pushButtonClose");
        const QRect c(close->mapTo(&w, QPoint(0, 0)), close->size());
        // The button's center is where the icon strokes cross. Its top-left pixel shows the panel
        // through the icon's transparent edge.
        QVERIFY2(pixelIs(image, c.center(), WHITE), qPrintable(describe(image, c.center())));
        QVERIFY2(pixelIs(image, c.topLeft(), PANEL), qPrintable(describe(image, c.topLeft())));

        // Without the sheet's rules the same pixels are not the panel's: the look comes from it alone.
        // (A rule for an unrelated class keeps the style sheet machinery in place.)
        const QString sheet = qApp->styleSheet();
        qApp->setStyleSheet("QToolTip { color: black; }");
        image = w.grab().toImage();
        // Restored before the checks, so a failing check can't leave the later slots without the
        // sheet.
        qApp->setStyleSheet(sheet);
        // With only the unrelated rule, the panel color and chunk color are both gone.
        QVERIFY(!pixelIs(image, {5, 120}, PANEL));
        QVERIFY(!pixelIs(image, filled, CHUNK));
    }

    void classSelectorStylesTheWindow()
    {
        // The paint handler lets a rule naming the class paint the window's own background.
        QXLAppUpdate w;
        // Set on the window alone; it adds to the application sheet rather than replacing it, so
        // the panel keeps its color.
        w.setStyleSheet("QXLAppUpdate { background: #FF0000; }");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QImage image = w.grab().toImage();
        // (0,0), transparent under the application sheet alone, is now red: the window paints its
        // own background.
        QVERIFY2(pixelIs(image, {0, 0}, Qt::red), qPrintable(describe(image, {0, 0})));
        QVERIFY2(pixelIs(image, {5, 120}, PANEL), qPrintable(describe(image, {5, 120})));
    }

    void pressOnTextsMovesTheWindowButNotOnTheButton()
    {
        QXLAppUpdate w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        PressCounter counter;
        // The filter sees only presses that reach the window itself, that is, presses a child left
        // unaccepted so that they went on to the parent.
        w.installEventFilter(&counter);

        QTest::mousePress(child<QLabel>(w, "labelUpgradeTip"), Qt::LeftButton);
        QTest::mouseRelease(child<QLabel>(w, "labelUpgradeTip"), Qt::LeftButton);
        // A press on the tip label travels up to the window.
        QCOMPARE(counter.presses, 1);
        QTest::mousePress(child<QLabel>(w, "labelTitle"), Qt::LeftButton);
        QTest::mouseRelease(child<QLabel>(w, "labelTitle"), Qt::LeftButton);
        QCOMPARE(counter.presses, 2);
        // Its click asks whether to stop the upgrade: the answer is "取消".
        QTimer::singleShot(0, &w, [&w] {
            if (auto* box = w.findChild<QXLMessageBox*>())
                box->slot_cancel();
        });
        QTest::mousePress(child<QPushButton>(w, "pushButtonClose"), Qt::LeftButton);
        QTest::mouseRelease(child<QPushButton>(w, "pushButtonClose"), Qt::LeftButton);
        QCOMPARE(counter.presses, 2);  // the button takes its press

        // The window's handler leaves the press unaccepted.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // Accepted beforehand, so finding it unaccepted after delivery shows that the handling
        // cleared it.
        press.accept();
        QCoreApplication::sendEvent(&w, &press);
        QVERIFY(!press.isAccepted());
    }

    void exitClientClosesAfterTwoSecondsAndQuits()
    {
        QXLAppUpdate w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        m_log.clear();
        QElapsedTimer clock;
        clock.start();
        w.exitClient();
        // exitClient writes exactly one record, from its own source file.
        QCOMPARE(m_log.texts(),
                 (std::vector<std::string>{"QXLAppUpdate::exitClientQXLAppUpdate::exitClient----------"}));
        QCOMPARE(m_log.records().at(0).file, std::string("QXLAppUpdate.cpp"));

        QTimer guard;  // ends a hung loop with a code the test rejects
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { qApp->exit(7); });
        guard.start(60000);
        // Runs the application loop; exitClient's delayed close and quit must end it with code 0
        // long before the guard's 60 s.
        const int code = qApp->exec();
        guard.stop();
        QCOMPARE(code, 0);
        QVERIFY(!w.isVisible());
        // At least 1900 ms: the two-second delay, with 100 ms of slack.
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    }
};

// Provides a main that creates the QApplication the widgets need; the moc include supplies the
// Q_OBJECT code for this file's class.
QTEST_MAIN(QXLAppUpdateTest)
#include "QXLAppUpdate_test.moc"
