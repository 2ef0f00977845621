// The title row that the upgrade window and the popup frame share: on the title widget's horizontal
// layout, an expanding spacer, the centred title label (fixed policy, 200 x 22 at least, 22 high), a
// second spacer and the 20 x 20 close button, raised above its siblings and then the label raised too.
#pragma once

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QWidget;

struct TitleRowForm {
    QSpacerItem* horizontalSpacer = nullptr;
    QLabel* labelTitle = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QPushButton* pushButtonClose = nullptr;
};

// Builds the row's items into layout, with the widgets as children of titleWidget.
TitleRowForm setupTitleRow(QWidget* titleWidget, QHBoxLayout* layout);
