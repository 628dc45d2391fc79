// The floor of a start: a bare Qt window, shown as soon as the application exists.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello"));
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
