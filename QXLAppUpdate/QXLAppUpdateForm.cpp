/*
 * Builds the upgrade window's widget tree on a QMainWindow. A central widget's vertical layout
 * stacks three things: the shared title row, a content area holding a tip label and a progress
 * bar, and an expanding spacer. Each widget is created with a parent, so the window owns the whole
 * tree. setupUi has to create every label before it calls retranslateUi, and it connects slots by
 * name last, once every object name has been set.
 */
#include "QXLAppUpdateForm.h"
#include "title_row_form.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace Ui {

void QXLAppUpdate::setupUi(QMainWindow* window)
{
    // An object name the caller has already given the window is kept; only an unnamed window gets
    // this one.
    if (window->objectName().isEmpty())
        window->setObjectName("QXLAppUpdate");
    window->resize(502, 222);
    window->setStyleSheet(QString());

    centralWidget = new QWidget(window);
    centralWidget->setObjectName("centralWidget");
    verticalLayout_2 = new QVBoxLayout(centralWidget);
    verticalLayout_2->setSpacing(10);
    verticalLayout_2->setContentsMargins(11, 11, 11, 11);
    verticalLayout_2->setObjectName("verticalLayout_2");

    widget1Title = new QWidget(centralWidget);
    widget1Title->setObjectName("widget1Title");
    // Equal minimum and maximum heights fix the title row at 38 px; 16777215 is Qt's largest
    // widget size, so the width stays free.
    widget1Title->setMinimumSize(QSize(0, 38));
    widget1Title->setMaximumSize(QSize(16777215, 38));
    horizontalLayout = new QHBoxLayout(widget1Title);
    horizontalLayout->setSpacing(10);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    horizontalLayout->setObjectName("horizontalLayout");
    // This call replaces the uniform 11 px margins set just above: the title row gets a 30 px left
    // indent, a 16 px bottom margin and none at the top or right.
    horizontalLayout->setContentsMargins(30, 0, 0, 16);
    // The pointers returned in the title-row struct are copied, so the title label and close
    // button are reached through this form like its other members.
    const TitleRowForm titleRow = setupTitleRow(widget1Title, horizontalLayout);
    horizontalSpacer = titleRow.horizontalSpacer;
    labelTitle = titleRow.labelTitle;
    horizontalSpacer_2 = titleRow.horizontalSpacer_2;
    pushButtonClose = titleRow.pushButtonClose;

    verticalLayout_2->addWidget(widget1Title);

    widget2Content = new QWidget(centralWidget);
    widget2Content->setObjectName("widget2Content");
    QSizePolicy contentPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    contentPolicy.setHorizontalStretch(0);
    contentPolicy.setVerticalStretch(0);
    // Only the size types change; the existing height-for-width setting is carried over as it was.
    contentPolicy.setHeightForWidth(widget2Content->sizePolicy().hasHeightForWidth());
    widget2Content->setSizePolicy(contentPolicy);
    verticalLayout = new QVBoxLayout(widget2Content);
    verticalLayout->setSpacing(10);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName("verticalLayout");

    labelUpgradeTip = new QLabel(widget2Content);
    labelUpgradeTip->setObjectName("labelUpgradeTip");
    labelUpgradeTip->setMinimumSize(QSize(0, 40));
    verticalLayout->addWidget(labelUpgradeTip);

    progressBarUpgrade = new QProgressBar(widget2Content);
    progressBarUpgrade->setObjectName("progressBarUpgrade");
    progressBarUpgrade->setMinimumSize(QSize(0, 24));
    // The progress bar gets a fixed height of 24 px, the same way as the title row.
    progressBarUpgrade->setMaximumSize(QSize(16777215, 24));
    progressBarUpgrade->setValue(0);
    verticalLayout->addWidget(progressBarUpgrade);

    verticalLayout_2->addWidget(widget2Content);

    // This spacer takes any spare height, so the title and content stay at the top when the window
    // is taller than 222 px.
    verticalSpacer = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_2->addItem(verticalSpacer);

    window->setCentralWidget(centralWidget);
    menuBar = new QMenuBar(window);
    menuBar->setObjectName("menuBar");
    menuBar->setGeometry(QRect(0, 0, 502, 22));
    window->setMenuBar(menuBar);
    mainToolBar = new QToolBar(window);
    mainToolBar->setObjectName("mainToolBar");
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName("statusBar");
    window->setStatusBar(statusBar);

    // retranslateUi writes to labelTitle and labelUpgradeTip, so it must run after both exist.
    retranslateUi(window);

    // Matches the window's on_<objectName>_<signal> slots against the object names set above.
    QMetaObject::connectSlotsByName(window);
}

void QXLAppUpdate::retranslateUi(QMainWindow* window)
{
    // The translation context is "QXLAppUpdate"; when no translation is loaded, the source texts
    // shown here appear as they are.
    window->setWindowTitle(QCoreApplication::translate("QXLAppUpdate", "QXLAppUpdate"));
    labelTitle->setText(QCoreApplication::translate("QXLAppUpdate", "title"));
    labelUpgradeTip->setText(QCoreApplication::translate("QXLAppUpdate", "正在进行升级，请耐心等待"));
}

}  // namespace Ui
