// Linked into a client (harness/wayland's painter, as kde_painter) to give all
// its windows a pointer of one transparent pixel. KWin's virtual backend has
// no cursor plane and paints the pointer's sprite into the output, and so
// into every frame a screen cast sends, even one that carries the pointer as
// metadata: over the default arrow the reading would be the arrow's pixel.
// Qt 6.4's Qt::BlankCursor sends KWin 5.27 no cursor image at all, which
// leaves the arrow there; an image of one transparent pixel hides it.

#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>

namespace {

void HidePointer()
{
    // Once the application is whole: this runs inside its constructor.
    QTimer::singleShot(0, [] {
        QPixmap pixel(1, 1);
        pixel.fill(Qt::transparent);
        QGuiApplication::setOverrideCursor(QCursor(pixel, 0, 0));
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(HidePointer)
