// The start-up floor of any Qt Widgets program: an empty top-level window of
// the program's size, shown at once.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(185, 146);
    window.show();
    return QApplication::exec();
}
