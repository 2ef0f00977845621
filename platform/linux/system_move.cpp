/*
 * Asks Qt to start the window system's interactive move of the widget's top-level window, and
 * fails at the first missing piece.
 */
#include "platform/system_move.h"

#include <QWidget>
#include <QWindow>

namespace platform {

bool start_system_move(QWidget* widget)
{
    if (!widget)
        return false;
    QWidget* top = widget->window();
    if (!top || !top->isWindow())
        return false;
    QWindow* handle = top->windowHandle();
    if (!handle)
        return false;
    return handle->startSystemMove();
}

}  // namespace platform
