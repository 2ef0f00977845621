/*
 * Fills the popup frame's content area with the message form. Each way out (confirm, cancel or the
 * title row's close button) records the answer, ends the caller's eventLoop and closes the box.
 */
#include "QXLMessageBox.h"

#include "QXLMessageBoxForm.h"
#include "XJBasePopupDialogForm.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

QXLMessageBox::QXLMessageBox(QWidget* parent) : XJBasePopupDialog(parent), messageUi(new Ui::QXLMessageBox)
{
    // The base constructor has already built baseUi, so widget2Content exists at this point.
    messageUi->setupUi(baseUi->widget2Content);

    // The class-scoped style sheet rules match on this object name.
    setObjectName("QXLMessageBox");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);

    QFont titleFont;
    titleFont.setFamily("Microsoft YaHei");
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    const QString title = QStringLiteral("提示");
    const QString trimmed = title.trimmed();
    baseUi->labelTitle->setText(trimmed);
    baseUi->labelTitle->setFont(titleFont);
    // The 20 px added to the text's advance keeps the title from being clipped.
    baseUi->labelTitle->setMinimumWidth(baseUi->labelTitle->fontMetrics().horizontalAdvance(trimmed) + 20);
    setWindowTitle(title);

    messageUi->labelMessage->setWordWrap(true);
    messageUi->pushButtonConfirm->setFlat(true);
    messageUi->pushButtonCancel->setFlat(true);

    connect(messageUi->pushButtonConfirm, &QPushButton::clicked, this, &QXLMessageBox::slot_confirm);
    connect(messageUi->pushButtonCancel, &QPushButton::clicked, this, &QXLMessageBox::slot_cancel);
    // The close button hides the box and emits signalClose, so a close counts as a cancel.
    connect(this, &XJBasePopupDialog::signalClose, this, &QXLMessageBox::slot_cancel);

    // 202 = 144 of content + 46 of title row + 12 of bottom strip.
    resize(375, 202);
    messageUi->pushButtonCancel->setVisible(true);
}

QXLMessageBox::~QXLMessageBox() { delete messageUi; }

void QXLMessageBox::slot_confirm()
{
    confirmed = true;
    emit signal_confirm();
    eventLoop.exit(0);
    close();
}

void QXLMessageBox::slot_cancel()
{
    confirmed = false;
    emit signal_cancel();
    eventLoop.exit(0);
    close();
}
