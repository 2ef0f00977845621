// The system move of a frameless window: hands the window to the window system, which moves it with
// the mouse until the button is released.
#pragma once

class QWidget;

namespace platform {

// Starts the system move of widget's top-level window. Returns false when widget is null, its
// top-level widget is not a window with a native handle, or the window system refused the move.
bool start_system_move(QWidget* widget);

}  // namespace platform
