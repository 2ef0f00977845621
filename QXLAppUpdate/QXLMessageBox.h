// The confirmation box: a message and the buttons "取消" (cancel) and "确定" (confirm) on the popup
// frame. Application-modal, deleted when closed. A caller sets the texts through messageUi, shows the
// box, runs eventLoop and reads confirmed when the loop returns; the box still exists at that point
// and is deleted once control is back in an event loop.
#pragma once

#include "XJBasePopupDialog.h"

#include <QEventLoop>

namespace Ui {
class QXLMessageBox;
}

class QXLMessageBox : public XJBasePopupDialog {
    Q_OBJECT

public:
    explicit QXLMessageBox(QWidget* parent = nullptr);
    ~QXLMessageBox() override;

    Ui::QXLMessageBox* messageUi;
    QEventLoop eventLoop;
    // The answer: true after the confirm button, false after cancel or the title row's close button.
    bool confirmed = false;

signals:
    void signal_confirm();
    void signal_cancel();

public slots:
    void slot_confirm();
    void slot_cancel();
};
