/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup, so they must stay in the
 * global namespace beside the Qt types. Without them a failed comparison falls back to
 * GoogleTest's generic output.
 */
#pragma once

// Readable GoogleTest failure messages for Qt values.
#include <ostream>

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QPoint& point, std::ostream* out) {
    *out << "QPoint(" << point.x() << ", " << point.y() << ")";
}

inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << "QRect(" << rect.x() << ", " << rect.y() << ", " << rect.width() << " x "
         << rect.height() << ")";
}

inline void PrintTo(const QColor& color, std::ostream* out) {
    *out << "QColor(" << color.red() << ", " << color.green() << ", " << color.blue() << ")";
}
