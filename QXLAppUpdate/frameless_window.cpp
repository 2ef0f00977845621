/*
 * Implements the drag-to-move and styled-background helpers declared in the header.
 */
#include "frameless_window.h"

#include "platform/system_move.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

namespace frameless_window {

void moveOnPress(QWidget* widget, QMouseEvent* event)
{
    platform::start_system_move(widget);
    // Ignoring the press lets it continue up to the parent widgets.
    event->ignore();
}

void paintStyledBackground(QWidget* widget)
{
    QStyleOption option;
    // initFrom copies the widget's rectangle, palette and state, so PE_Widget draws this widget's
    // own style sheet background.
    option.initFrom(widget);
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

}  // namespace frameless_window
