/*
 * Turns geometry, colour and tick-result values into the text Qt Test prints when a comparison
 * fails. Each overload stands in the namespace of its argument type and returns heap text, which
 * Qt Test frees with delete[], so a bare literal must not be returned.
 */
#pragma once

// Readable values in Qt Test failure messages (found by argument-dependent
// lookup), and the metatype declarations the data tables need.

#include <notation/TColor.h>
#include <platform/Geometry.h>
#include <platform/WindowSystem.h>
#include <sampling/Tick.h>

#include <QMetaType>
#include <QtTest/QTest>

namespace chromule::platform {

inline char* toString(const Point& p)
{
    return QTest::toString(QStringLiteral("(%1,%2)").arg(p.x).arg(p.y));
}

inline char* toString(const Size& s)
{
    return QTest::toString(QStringLiteral("%1x%2").arg(s.width).arg(s.height));
}

inline char* toString(const Rect& r)
{
    // Prints the four edges, not a size: a 10 by 10 rectangle at (5,5) reads (5,5,15,15).
    return QTest::toString(QStringLiteral("(%1,%2,%3,%4)").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom));
}

} // namespace chromule::platform

namespace chromule::notation {

inline char* toString(const TColor& c)
{
    // Padded with zeros to eight hex digits, so Bits() of 0xff prints as 0x000000ff.
    return QTest::toString(QStringLiteral("0x%1").arg(c.Bits(), 8, 16, QLatin1Char('0')));
}

} // namespace chromule::notation

namespace chromule::sampling {

inline char* toString(TickResult r)
{
    // With no default case, compilers that check enum switches can warn about an unlisted
    // enumerator.
    switch (r) {
    case TickResult::Published:
        return qstrdup("Published");
    case TickResult::Held:
        return qstrdup("Held");
    case TickResult::Minimised:
        return qstrdup("Minimised");
    case TickResult::NoCursor:
        return qstrdup("NoCursor");
    case TickResult::CursorInOwnWindow:
        return qstrdup("CursorInOwnWindow");
    case TickResult::CaptureFailed:
        return qstrdup("CaptureFailed");
    case TickResult::PixelOutsideRead:
        return qstrdup("PixelOutsideRead");
    }
    // Reached only by a value outside the cases above.
    return qstrdup("TickResult(?)");
}

} // namespace chromule::sampling

// The macro specialises a Qt template, so it must stand at global scope with qualified names.
Q_DECLARE_METATYPE(chromule::platform::Point)
Q_DECLARE_METATYPE(chromule::platform::Size)
Q_DECLARE_METATYPE(chromule::platform::Rect)
Q_DECLARE_METATYPE(chromule::platform::PixelFormat)
Q_DECLARE_METATYPE(chromule::platform::ReadStatus)
Q_DECLARE_METATYPE(chromule::notation::TColor)
Q_DECLARE_METATYPE(chromule::sampling::TickResult)
