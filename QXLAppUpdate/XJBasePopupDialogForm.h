// The widget tree of the popup frame: a rounded panel ("widgetBg") with a title row (title text and
// close button), an empty content area for subclasses and a bottom strip.
#pragma once

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

namespace Ui {

class XJBasePopupDialog {
public:
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widgetBg = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget1Title = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QLabel* labelTitle = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QPushButton* pushButtonClose = nullptr;
    QWidget* widget2Content = nullptr;
    QWidget* widget3Bottom = nullptr;

    void setupUi(QWidget* dialog);
    // Texts of translation context "XJBasePopupDialog".
    void retranslateUi(QWidget* dialog);
};

}  // namespace Ui
