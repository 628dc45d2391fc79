// The floor of a start with the web engine: a window holding one web view on a small page.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.setHtml(QStringLiteral("<p>Hello</p>"));
    view.resize(1280, 800);
    view.show();
    return QApplication::exec();
}
