#include "XJBasePopupDialog.h"

#include "XJBasePopupDialogForm.h"
#include "frameless_window.h"

#include <QPushButton>

namespace {
const Qt::WindowFlags POPUP_FLAGS = Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint;
}

XJBasePopupDialog::XJBasePopupDialog(QWidget* parent)
    : QWidget(parent), baseUi(new Ui::XJBasePopupDialog), savedParent(parent)
{
    baseUi->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(POPUP_FLAGS);
    // A pointer to the virtual slot: a subclass's onClose answers the close button.
    connect(baseUi->pushButtonClose, &QPushButton::clicked, this, &XJBasePopupDialog::onClose);
}

XJBasePopupDialog::~XJBasePopupDialog() { delete baseUi; }

void XJBasePopupDialog::onClose()
{
    hide();
    emit signalClose(true);
}

void XJBasePopupDialog::slotShowFront()
{
    // A change of parent resets the window flags, so they are set again each time.
    if (parentWidget())
        setParent(nullptr);
    else
        setParent(savedParent);
    setWindowFlags(POPUP_FLAGS);
    show();
}

void XJBasePopupDialog::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    frameless_window::moveOnPress(this, event);
}

void XJBasePopupDialog::paintEvent(QPaintEvent* event)
{
    frameless_window::paintStyledBackground(this);
    QWidget::paintEvent(event);
}
