// Describes layouts and pixels of the updater's widgets in a form that tests compare in one go.
#pragma once

#include <QColor>
#include <QImage>
#include <QLayout>
#include <QSpacerItem>
#include <QStringList>
#include <QWidget>

namespace formtest {

inline QString policyName(QSizePolicy::Policy p)
{
    switch (p) {
    case QSizePolicy::Fixed:
        return "Fixed";
    case QSizePolicy::Minimum:
        return "Minimum";
    case QSizePolicy::Maximum:
        return "Maximum";
    case QSizePolicy::Preferred:
        return "Preferred";
    case QSizePolicy::Expanding:
        return "Expanding";
    case QSizePolicy::MinimumExpanding:
        return "MinimumExpanding";
    case QSizePolicy::Ignored:
        return "Ignored";
    }
    return "?";
}

// The items of layout in order: a widget by its object name, a spacer as "spacer WxH H/V".
inline QStringList items(const QLayout* layout)
{
    QStringList out;
    if (!layout)
        return out;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            out << w->objectName();
        } else if (QSpacerItem* s = item->spacerItem()) {
            out << QString("spacer %1x%2 %3/%4")
                       .arg(s->sizeHint().width())
                       .arg(s->sizeHint().height())
                       .arg(policyName(s->sizePolicy().horizontalPolicy()))
                       .arg(policyName(s->sizePolicy().verticalPolicy()));
        } else {
            out << "?";
        }
    }
    return out;
}

// Name, spacing and margins of a layout: "name spacing L,T,R,B".
inline QString shape(const QLayout* layout)
{
    if (!layout)
        return "none";
    const QMargins m = layout->contentsMargins();
    return QString("%1 %2 %3,%4,%5,%6")
        .arg(layout->objectName())
        .arg(layout->spacing())
        .arg(m.left())
        .arg(m.top())
        .arg(m.right())
        .arg(m.bottom());
}

// The child widgets of parent in stacking order, bottom first.
inline QStringList stacking(const QWidget* parent)
{
    QStringList out;
    for (QObject* child : parent->children())
        if (child->isWidgetType())
            out << child->objectName();
    return out;
}

// True when the pixel at p has color c (opaque) within tolerance per channel.
inline bool pixelIs(const QImage& image, QPoint p, QColor c, int tolerance = 0)
{
    const QColor got = image.pixelColor(p);
    return got.alpha() == 255 && qAbs(got.red() - c.red()) <= tolerance && qAbs(got.green() - c.green()) <= tolerance &&
           qAbs(got.blue() - c.blue()) <= tolerance;
}

inline QString describe(const QImage& image, QPoint p)
{
    return QString("pixel (%1,%2) is %3").arg(p.x()).arg(p.y()).arg(image.pixelColor(p).name(QColor::HexArgb));
}

}  // namespace formtest
