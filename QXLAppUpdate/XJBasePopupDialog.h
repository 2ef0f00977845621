// A reusable frameless popup: a rounded panel with a title row and a close button, an empty content
// area that subclasses fill, and a bottom strip. It can be dragged by any part that does not take the
// mouse press itself. Its close button only hides it.
#pragma once

#include <QWidget>

namespace Ui {
class XJBasePopupDialog;
}

class XJBasePopupDialog : public QWidget {
    Q_OBJECT

public:
    explicit XJBasePopupDialog(QWidget* parent = nullptr);
    ~XJBasePopupDialog() override;

signals:
    void signalClose(bool isHide);

protected slots:
    // Hides the dialog, then emits signalClose(true).
    virtual void onClose();
    // Detaches a parented dialog to a top-level window, or puts a detached one back under the parent
    // it was built with; then shows it with the frameless dialog flags.
    void slotShowFront();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    Ui::XJBasePopupDialog* baseUi;
    QWidget* savedParent;
};
