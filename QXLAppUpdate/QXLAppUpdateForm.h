// The widget tree of the upgrade window: a dark rounded panel ("centralWidget") with a title row
// (title text and close button) over a content area (tip text and progress bar).
#pragma once

class QLabel;
class QMainWindow;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QStatusBar;
class QToolBar;
class QVBoxLayout;
class QHBoxLayout;
class QWidget;

namespace Ui {

class QXLAppUpdate {
public:
    QWidget* centralWidget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget1Title = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QLabel* labelTitle = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QPushButton* pushButtonClose = nullptr;
    QWidget* widget2Content = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labelUpgradeTip = nullptr;
    QProgressBar* progressBarUpgrade = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QMenuBar* menuBar = nullptr;
    QToolBar* mainToolBar = nullptr;
    QStatusBar* statusBar = nullptr;

    // Builds the tree on window, sets its texts and connects the window's slots by name.
    void setupUi(QMainWindow* window);
    // Texts of translation context "QXLAppUpdate".
    void retranslateUi(QMainWindow* window);
};

}  // namespace Ui
