#include "platform/system_move.h"

#include <QWidget>
#include <QWindow>
#include <windows.h>

namespace platform {

bool start_system_move(QWidget* widget)
{
    if (!widget)
        return false;
    // The window manager's move loop needs the mouse, so the capture goes first; the move follows
    // only when that worked.
    if (!ReleaseCapture())
        return false;
    QWidget* top = widget->window();
    // winId() would create a native window for a widget that has none; such a widget is not shown.
    if (!top || !top->isWindow() || !top->windowHandle())
        return false;
    HWND hwnd = reinterpret_cast<HWND>(top->winId());
    if (!hwnd || !IsWindow(hwnd))
        return false;
    // 0xF012 is SC_MOVE with HTCAPTION, the move that a drag on the title bar starts. SendMessage
    // returns when the button is released.
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    return true;
}

}  // namespace platform
