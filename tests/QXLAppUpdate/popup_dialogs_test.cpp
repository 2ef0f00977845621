// The popup frame and the confirmation box: widget trees, answers with their local wait, showing in
// front, and their look from the application's style sheet.
#include "QXLAppUpdate.h"
#include "QXLMessageBox.h"
#include "QXLMessageBoxForm.h"
#include "XJBasePopupDialog.h"
#include "form_inspection.h"
#include "support/glog_capture.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using formtest::describe;
using formtest::pixelIs;

namespace {

// Flags a popup is expected to carry: a frameless dialog with customized hints.
const Qt::WindowFlags POPUP_FLAGS = Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint;

// Same lookup as in the window test, taking a pointer; a missing child ends the run through
// qFatal.
template <typename T>
T* child(QWidget* w, const char* name)
{
    T* found = w->findChild<T*>(name);
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// The frame's protected slot, as a caller reaches it.
class ShowFrontDialog : public XJBasePopupDialog {
public:
    using XJBasePopupDialog::slotShowFront;
    using XJBasePopupDialog::XJBasePopupDialog;
};

}  // namespace

class PopupDialogsTest : public QObject {
    Q_OBJECT

    qxtest::glog_capture m_log;

private slots:
    void initTestCase()
    {
        // The application-wide sheet comes with the upgrade window, as in the program.
        QXLAppUpdate window;
        // The later slots' rendering checks depend on this sheet staying set on qApp after the
        // window is gone.
        QVERIFY(!qApp->styleSheet().isEmpty());
    }

    void frameTree()
    {
        XJBasePopupDialog d;
        QCOMPARE(d.objectName(), QString("XJBasePopupDialog"));
        QCOMPARE(d.size(), QSize(361, 231));
        QCOMPARE(d.windowTitle(), QString("XJBasePopupDialog"));
        // Only the hint bits are compared, with the window type masked off; the next check covers
        // the type.
        QCOMPARE(d.windowFlags() & ~Qt::WindowType_Mask, POPUP_FLAGS & ~Qt::WindowType_Mask);
        QCOMPARE(d.windowType(), Qt::Dialog);
        QVERIFY(d.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(formtest::shape(d.layout()), QString("verticalLayout_2 0 0,0,0,0"));
        QCOMPARE(formtest::items(d.layout()), QStringList{"widgetBg"});
        auto* bg = child<QWidget>(&d, "widgetBg");
        QCOMPARE(formtest::shape(bg->layout()), QString("verticalLayout 0 0,0,0,0"));
        QCOMPARE(formtest::items(bg->layout()), (QStringList{"widget1Title", "widget2Content", "widget3Bottom"}));
        auto* title = child<QWidget>(&d, "widget1Title");
        QCOMPARE(title->minimumSize(), QSize(0, 46));
        QCOMPARE(title->maximumSize(), QSize(16777215, 46));
        // Margins of 54 left, 24 top and 24 right, with none at the bottom.
        QCOMPARE(formtest::shape(title->layout()), QString("horizontalLayout 10 54,24,24,0"));
        QCOMPARE(formtest::items(title->layout()), (QStringList{"spacer 180x20 Expanding/Minimum", "labelTitle",
                                                                "spacer 180x20 Expanding/Minimum", "pushButtonClose"}));
        QCOMPARE(formtest::stacking(title), (QStringList{"pushButtonClose", "labelTitle"}));
        auto* label = child<QLabel>(&d, "labelTitle");
        QCOMPARE(label->text(), QString("title"));
        QCOMPARE(label->minimumSize(), QSize(200, 22));
        QCOMPARE(label->maximumSize(), QSize(16777215, 22));
        QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(label->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        auto* close = child<QPushButton>(&d, "pushButtonClose");
        QCOMPARE(close->minimumSize(), QSize(20, 20));
        QCOMPARE(close->maximumSize(), QSize(20, 20));
        auto* bottom = child<QWidget>(&d, "widget3Bottom");
        QCOMPARE(bottom->minimumSize(), QSize(0, 12));
        QCOMPARE(bottom->maximumSize(), QSize(16777215, 12));
    }

    void frameCloseButtonOnlyHides()
    {
        // The QPointer turns null if the dialog is deleted, which the check after the flush relies
        // on.
        QPointer<XJBasePopupDialog> d = new XJBasePopupDialog;
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QSignalSpy closed(d.data(), &XJBasePopupDialog::signalClose);
        QTest::mouseClick(child<QPushButton>(d, "pushButtonClose"), Qt::LeftButton);
        QCOMPARE(closed.count(), 1);
        // The close signal carries true.
        QCOMPARE(closed.at(0).at(0).toBool(), true);
        QVERIFY(d->isHidden());
        // Runs pending deferred deletions, so a deleteLater from the close would already have
        // taken effect.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(d);  // not deleted
        // It has no parent and survived the close, so the test deletes it itself.
        delete d;
    }

    void showFrontTwice()
    {
        QWidget parent;
        // parent owns the dialog and deletes it when the slot ends.
        auto* d = new ShowFrontDialog(&parent);
        QCOMPARE(d->parentWidget(), &parent);

        d->slotShowFront();  // detached to a top-level window
        QCOMPARE(d->parentWidget(), nullptr);
        QVERIFY(d->isVisible());
        QVERIFY(d->isWindow());
        // The flags come out unchanged after detaching, and again after reattaching below.
        QCOMPARE(d->windowFlags(), POPUP_FLAGS);

        d->slotShowFront();  // back under the parent it was built with
        QCOMPARE(d->parentWidget(), &parent);
        QVERIFY(d->isVisible());
        QCOMPARE(d->windowFlags(), POPUP_FLAGS);
    }

    void messageBoxTree()
    {
        auto* box = new QXLMessageBox;
        QPointer<QXLMessageBox> guard(box);
        QCOMPARE(box->objectName(), QString("QXLMessageBox"));
        QCOMPARE(box->size(), QSize(375, 202));
        QCOMPARE(box->windowTitle(), QString("提示"));
        // Application modal, and deleted when closed.
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(box->windowFlags(), POPUP_FLAGS);

        auto* content = child<QWidget>(box, "widget2Content");
        QCOMPARE(content->minimumSize(), QSize(375, 144));
        // A 20 px margin on the left, right and bottom, with none at the top.
        QCOMPARE(formtest::shape(content->layout()), QString("vLayoutMsgBox 0 20,0,20,20"));
        QCOMPARE(formtest::items(content->layout()), (QStringList{"widgetMessage", "widgetMsgBottom"}));
        auto* message = child<QWidget>(box, "widgetMessage");
        QCOMPARE(message->minimumSize(), QSize(0, 84));
        QCOMPARE(formtest::shape(message->layout()), QString("verticalLayout 0 0,0,0,0"));
        QCOMPARE(formtest::items(message->layout()),
                 (QStringList{"spacer 20x22 Minimum/Expanding", "labelMessage", "spacer 20x22 Minimum/Expanding"}));
        QLabel* text = box->messageUi->labelMessage;
        QCOMPARE(text->objectName(), QString("labelMessage"));
        QCOMPARE(text->text(), QString("message"));
        QCOMPARE(text->minimumSize(), QSize(200, 40));
        QCOMPARE(text->alignment(), Qt::AlignCenter);
        QVERIFY(text->wordWrap());
        auto* bottom = child<QWidget>(box, "widgetMsgBottom");
        QCOMPARE(bottom->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(bottom->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(bottom->minimumSize(), QSize(0, 40));
        QCOMPARE(bottom->maximumSize(), QSize(16777215, 40));
        QCOMPARE(formtest::shape(bottom->layout()), QString("horizontalLayout 24 0,0,0,0"));
        QCOMPARE(formtest::items(bottom->layout()),
                 (QStringList{"spacer 0x20 Expanding/Minimum", "pushButtonCancel", "pushButtonConfirm",
                              "spacer 0x20 Expanding/Minimum"}));
        // Both answer buttons are fixed at 130x40, flat and not hidden.
        for (QPushButton* b : {box->messageUi->pushButtonCancel, box->messageUi->pushButtonConfirm}) {
            QCOMPARE(b->minimumSize(), QSize(130, 40));
            QCOMPARE(b->maximumSize(), QSize(130, 40));
            QVERIFY(b->isFlat());
            QVERIFY(!b->isHidden());
        }
        QCOMPARE(box->messageUi->pushButtonCancel->text(), QString("取消"));
        QCOMPARE(box->messageUi->pushButtonConfirm->text(), QString("确定"));

        // The title: "提示" in a 16 px medium font, as wide as its advance plus 20 (not the frame's 200).
        auto* title = child<QLabel>(box, "labelTitle");
        QCOMPARE(title->text(), QString("提示"));
        QFont font("Microsoft YaHei");
        font.setPixelSize(16);
        font.setWeight(QFont::Medium);
        // Recomputed from font metrics instead of hard-coded, because the advance depends on the
        // fonts installed.
        const int width = QFontMetrics(font).horizontalAdvance(QString("提示")) + 20;
        QCOMPARE(title->minimumWidth(), width);
        // Under 200, which shows the box overrides the frame's 200 px minimum width for the title.
        QVERIFY(width < 200);
        delete box;
    }

    void answers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("confirmed");
        // Closing from the title counts as not confirmed, the same as cancel.
        QTest::newRow("confirm") << "pushButtonConfirm" << true;
        QTest::newRow("cancel") << "pushButtonCancel" << false;
        QTest::newRow("title close") << "pushButtonClose" << false;
    }

    void answers()
    {
        QFETCH(QString, button);
        QFETCH(bool, confirmed);

        QWidget owner;
        // The owner gives the box a parent, yet deletion still follows from closing it, as the end
        // of the slot checks.
        auto* box = new QXLMessageBox(&owner);
        QPointer<QXLMessageBox> alive(box);
        // Starts opposite to the expected answer, so the later check proves the click set it.
        box->confirmed = !confirmed;
        box->messageUi->labelMessage->setText("确定要取消升级吗？");
        QStringList order;
        // Records each signal and whether eventLoop was still running when it was emitted.
        auto note = [&](const QString& what) {
            order << QString("%1 loop %2").arg(what, box->eventLoop.isRunning() ? "running" : "ended");
        };
        connect(box, &QXLMessageBox::signal_confirm, this, [&] { note("confirm"); });
        connect(box, &QXLMessageBox::signal_cancel, this, [&] { note("cancel"); });

        box->show();
        box->raise();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        auto* target = child<QPushButton>(box, button.toUtf8().constData());
        // Queued so the click runs inside eventLoop.exec(), which would otherwise block before any
        // click happened.
        QTimer::singleShot(0, target, [target] { QTest::mouseClick(target, Qt::LeftButton); });
        const int code = box->eventLoop.exec();

        // The caller reads the answer while the box still exists, closed.
        QCOMPARE(code, 0);
        QVERIFY(alive);
        QCOMPARE(box->confirmed, confirmed);
        // Exactly one signal, emitted while the loop was still running, that is, before the loop
        // was quit.
        QCOMPARE(order, QStringList{QString(confirmed ? "confirm" : "cancel") + " loop running"});
        QVERIFY(!box->isVisible());
        // Closing deletes it once control is back in an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // After the flush the box is gone: closing it had scheduled its deletion.
        QVERIFY(!alive);
    }

    void messageBoxRendering()
    {
        auto* box = new QXLMessageBox;
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        const QImage image = box->grab().toImage();
        QCOMPARE(image.size(), QSize(375, 202));

        // Transparent corners around a rounded panel with a light 1 px border.
        for (QPoint corner : {QPoint(0, 0), QPoint(374, 0), QPoint(0, 201), QPoint(374, 201)})
            QVERIFY2(image.pixelColor(corner).alpha() == 0, qPrintable(describe(image, corner)));
        // The middle of each edge is the 1 px border color.
        for (QPoint border : {QPoint(187, 0), QPoint(0, 100), QPoint(374, 100), QPoint(187, 201)})
            QVERIFY2(pixelIs(image, border, QColor("#BBBBBB")), qPrintable(describe(image, border)));
        for (QPoint inside : {QPoint(5, 100), QPoint(187, 5), QPoint(187, 196)})
            QVERIFY2(pixelIs(image, inside, QColor("#2C2C36")), qPrintable(describe(image, inside)));

        // The confirm button is yellow, the cancel button a faint white over the panel.
        QPushButton* confirm = box->messageUi->pushButtonConfirm;
        QPushButton* cancel = box->messageUi->pushButtonCancel;
        // (65,4) is the horizontal middle of a 130 px button, 4 px below its top edge.
        const QPoint onConfirm = confirm->mapTo(box, QPoint(65, 4));
        const QPoint onCancel = cancel->mapTo(box, QPoint(65, 4));
        QVERIFY2(pixelIs(image, onConfirm, QColor("#FFE10A")), qPrintable(describe(image, onConfirm)));
        // rgba(255, 255, 255, 0.1) over #2C2C36
        QVERIFY2(pixelIs(image, onCancel, QColor(65, 65, 74), 3), qPrintable(describe(image, onCancel)));
        // The close icon sits in the title row.
        auto* close = child<QPushButton>(box, "pushButtonClose");
        const QPoint onClose = close->mapTo(box, close->rect().center());
        QVERIFY2(pixelIs(image, onClose, Qt::white), qPrintable(describe(image, onClose)));
        // Closing it also deletes it, since it was built to delete on close.
        box->close();
    }

    void classSelectorStylesTheFrame()
    {
        // The paint handler lets a rule naming the class paint the frame's own background, seen at the
        // rounded panel's corners.
        XJBasePopupDialog d;
        d.setStyleSheet("XJBasePopupDialog { background: #FF0000; }");
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QImage image = d.grab().toImage();
        // The corner, outside the rounded panel, shows the red background, while a point inside
        // still shows the panel.
        QVERIFY2(pixelIs(image, {0, 0}, Qt::red), qPrintable(describe(image, {0, 0})));
        QVERIFY2(pixelIs(image, {5, 100}, QColor("#2C2C36")), qPrintable(describe(image, {5, 100})));
    }

    void pressOnTheMessageIsLeftUnaccepted()
    {
        QXLMessageBox* box = new QXLMessageBox;
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        // A left press near the top-left, accepted beforehand so that clearing it by the handling
        // is visible.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        press.accept();
        QCoreApplication::sendEvent(box, &press);
        QVERIFY(!press.isAccepted());
        // Closing deletes the box, since it was built to delete on close.
        box->close();
    }
};

QTEST_MAIN(PopupDialogsTest)
#include "popup_dialogs_test.moc"
