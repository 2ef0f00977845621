/*
 * Builds the confirmation box's content on the widget it is given. A centred message block sits
 * over a fixed-height button row, and the margins leave room for the frame's title row above.
 */
#include "QXLMessageBoxForm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

namespace Ui {

void QXLMessageBox::setupUi(QWidget* content)
{
    if (content->objectName().isEmpty())
        content->setObjectName("QXLMessageBox");
    content->resize(375, 144);
    content->setMinimumSize(QSize(375, 144));
    vLayoutMsgBox = new QVBoxLayout(content);
    vLayoutMsgBox->setSpacing(0);
    vLayoutMsgBox->setObjectName("vLayoutMsgBox");
    // The top margin is 0 because the frame's title row already sits above the content.
    vLayoutMsgBox->setContentsMargins(20, 0, 20, 20);

    widgetMessage = new QWidget(content);
    widgetMessage->setObjectName("widgetMessage");
    // 84 = two 22 px spacers + the label's 40 px minimum height.
    widgetMessage->setMinimumSize(QSize(0, 84));
    verticalLayout = new QVBoxLayout(widgetMessage);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    // One expanding spacer above the label and one below keep the message vertically centred
    // however much height the box gets.
    verticalSpacer = new QSpacerItem(20, 22, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);

    labelMessage = new QLabel(widgetMessage);
    labelMessage->setObjectName("labelMessage");
    labelMessage->setMinimumSize(QSize(200, 40));
    labelMessage->setAlignment(Qt::AlignCenter);
    labelMessage->setWordWrap(true);
    verticalLayout->addWidget(labelMessage);

    verticalSpacer_2 = new QSpacerItem(20, 22, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer_2);

    vLayoutMsgBox->addWidget(widgetMessage);

    widgetMsgBottom = new QWidget(content);
    widgetMsgBottom->setObjectName("widgetMsgBottom");
    QSizePolicy bottomPolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    bottomPolicy.setHorizontalStretch(0);
    bottomPolicy.setVerticalStretch(0);
    bottomPolicy.setHeightForWidth(widgetMsgBottom->sizePolicy().hasHeightForWidth());
    widgetMsgBottom->setSizePolicy(bottomPolicy);
    widgetMsgBottom->setMinimumSize(QSize(0, 40));
    // The button row's height is fixed at 40 px, the same as the buttons' height.
    widgetMsgBottom->setMaximumSize(QSize(16777215, 40));
    horizontalLayout = new QHBoxLayout(widgetMsgBottom);
    // The two 130 px buttons and the 24 px gap between them take 284 px of the 335 px between the
    // 20 px side margins. The expanding spacers on each side split the remaining 51 px, which
    // centres the pair.
    horizontalLayout->setSpacing(24);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalSpacer = new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);

    // Cancel is added first, so it sits on the left of confirm.
    pushButtonCancel = new QPushButton(widgetMsgBottom);
    pushButtonCancel->setObjectName("pushButtonCancel");
    pushButtonCancel->setMinimumSize(QSize(130, 40));
    pushButtonCancel->setMaximumSize(QSize(130, 40));
    horizontalLayout->addWidget(pushButtonCancel);

    pushButtonConfirm = new QPushButton(widgetMsgBottom);
    pushButtonConfirm->setObjectName("pushButtonConfirm");
    pushButtonConfirm->setMinimumSize(QSize(130, 40));
    pushButtonConfirm->setMaximumSize(QSize(130, 40));
    horizontalLayout->addWidget(pushButtonConfirm);

    horizontalSpacer_2 = new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer_2);

    vLayoutMsgBox->addWidget(widgetMsgBottom);

    retranslateUi(content);

    QMetaObject::connectSlotsByName(content);
}

void QXLMessageBox::retranslateUi(QWidget* content)
{
    content->setWindowTitle(QCoreApplication::translate("QXLMessageBox", "QXLMessageBox"));
    // "message" is only placeholder text until the caller sets the real message through messageUi.
    labelMessage->setText(QCoreApplication::translate("QXLMessageBox", "message"));
    pushButtonCancel->setText(QCoreApplication::translate("QXLMessageBox", "取消"));
    pushButtonConfirm->setText(QCoreApplication::translate("QXLMessageBox", "确定"));
}

}  // namespace Ui
