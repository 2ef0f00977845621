/*
 * Builds the popup frame's widget tree on the dialog. The dialog's zero-margin layout holds
 * widgetBg, which stacks a fixed-height title row, an open content area and a fixed-height bottom
 * strip. Subclasses reach this tree through baseUi and fill widget2Content.
 */
#include "XJBasePopupDialogForm.h"
#include "title_row_form.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

namespace Ui {

void XJBasePopupDialog::setupUi(QWidget* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("XJBasePopupDialog");
    dialog->resize(361, 231);
    verticalLayout_2 = new QVBoxLayout(dialog);
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setObjectName("verticalLayout_2");
    // With zero margins, widgetBg covers the whole dialog.
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);

    widgetBg = new QWidget(dialog);
    widgetBg->setObjectName("widgetBg");
    verticalLayout = new QVBoxLayout(widgetBg);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    widget1Title = new QWidget(widgetBg);
    widget1Title->setObjectName("widget1Title");
    // The title row's height is fixed at 46 px.
    widget1Title->setMinimumSize(QSize(0, 46));
    widget1Title->setMaximumSize(QSize(16777215, 46));
    horizontalLayout = new QHBoxLayout(widget1Title);
    horizontalLayout->setSpacing(10);
    horizontalLayout->setObjectName("horizontalLayout");
    // The title row is inset 54 px on the left, 24 px at the top and 24 px on the right.
    horizontalLayout->setContentsMargins(54, 24, 24, 0);
    const TitleRowForm titleRow = setupTitleRow(widget1Title, horizontalLayout);
    horizontalSpacer = titleRow.horizontalSpacer;
    labelTitle = titleRow.labelTitle;
    horizontalSpacer_2 = titleRow.horizontalSpacer_2;
    pushButtonClose = titleRow.pushButtonClose;

    verticalLayout->addWidget(widget1Title);

    widget2Content = new QWidget(widgetBg);
    widget2Content->setObjectName("widget2Content");
    // The content area gets no layout here; a subclass's setupUi gives it one. Because the rows
    // above and below have fixed heights, all remaining height goes to this area.
    verticalLayout->addWidget(widget2Content);

    widget3Bottom = new QWidget(widgetBg);
    widget3Bottom->setObjectName("widget3Bottom");
    // The bottom strip's height is fixed at 12 px.
    widget3Bottom->setMinimumSize(QSize(0, 12));
    widget3Bottom->setMaximumSize(QSize(16777215, 12));
    verticalLayout->addWidget(widget3Bottom);

    verticalLayout_2->addWidget(widgetBg);

    retranslateUi(dialog);

    QMetaObject::connectSlotsByName(dialog);
}

void XJBasePopupDialog::retranslateUi(QWidget* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("XJBasePopupDialog", "XJBasePopupDialog"));
    labelTitle->setText(QCoreApplication::translate("XJBasePopupDialog", "title"));
}

}  // namespace Ui
