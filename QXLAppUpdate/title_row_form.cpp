/*
 * Fills the title layout left to right with a spacer, the label, a spacer and the close button, so
 * the two expanding spacers hold the fixed label between the left edge and the button.
 */
#include "title_row_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>

TitleRowForm setupTitleRow(QWidget* titleWidget, QHBoxLayout* layout)
{
    TitleRowForm row;
    // Both spacers are Expanding with the same 180 hint, so spare width is shared between them.
    row.horizontalSpacer = new QSpacerItem(180, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Once added, the layout owns the spacer, and titleWidget owns the widgets.
    layout->addItem(row.horizontalSpacer);

    row.labelTitle = new QLabel(titleWidget);
    row.labelTitle->setObjectName("labelTitle");
    QSizePolicy titlePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    titlePolicy.setHorizontalStretch(0);
    titlePolicy.setVerticalStretch(0);
    // Carries over the label's height-for-width flag, which a newly built policy would clear.
    titlePolicy.setHeightForWidth(row.labelTitle->sizePolicy().hasHeightForWidth());
    row.labelTitle->setSizePolicy(titlePolicy);
    row.labelTitle->setMinimumSize(QSize(200, 22));
    // 16777215 is QWIDGETSIZE_MAX: the width is unbounded and the height is held at 22.
    row.labelTitle->setMaximumSize(QSize(16777215, 22));
    row.labelTitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(row.labelTitle);

    row.horizontalSpacer_2 = new QSpacerItem(180, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    layout->addItem(row.horizontalSpacer_2);

    row.pushButtonClose = new QPushButton(titleWidget);
    row.pushButtonClose->setObjectName("pushButtonClose");
    row.pushButtonClose->setMinimumSize(QSize(20, 20));
    row.pushButtonClose->setMaximumSize(QSize(20, 20));
    layout->addWidget(row.pushButtonClose);
    row.pushButtonClose->raise();
    // The label is raised last, so it ends up topmost among titleWidget's children.
    row.labelTitle->raise();
    return row;
}
