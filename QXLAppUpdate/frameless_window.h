// Handlers shared by the updater's frameless windows (the upgrade window and the popup dialogs).
#pragma once

class QMouseEvent;
class QWidget;

namespace frameless_window {

// Drag to move: called after the base class has seen a press that no child accepted. Hands the
// widget's window to the system move, then marks the press as not accepted.
void moveOnPress(QWidget* widget, QMouseEvent* event);

// Draws the widget's style sheet background (QStyle::PE_Widget), which Qt does not do by itself for
// subclasses; this is what lets rules with the class name as selector style the custom classes.
void paintStyledBackground(QWidget* widget);

}  // namespace frameless_window
