// The widget tree of the confirmation box, built on the popup frame's content area: a message text
// over a row with the buttons "取消" (cancel) and "确定" (confirm).
#pragma once

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

namespace Ui {

class QXLMessageBox {
public:
    QVBoxLayout* vLayoutMsgBox = nullptr;
    QWidget* widgetMessage = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QLabel* labelMessage = nullptr;
    QSpacerItem* verticalSpacer_2 = nullptr;
    QWidget* widgetMsgBottom = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* pushButtonCancel = nullptr;
    QPushButton* pushButtonConfirm = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;

    // Builds the tree on content (which keeps its own object name).
    void setupUi(QWidget* content);
    // Texts of translation context "QXLMessageBox".
    void retranslateUi(QWidget* content);
};

}  // namespace Ui
