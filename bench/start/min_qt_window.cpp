// The floor of a start: a bare Qt window, shown as soon as the application exists. With
// TERVAN_START_MARK set, its first paint prints the line the client prints on its first painted
// rows, so that both are timed to the same kind of moment.
//
// Built a second time as min_qt_window_web, linked with the web engine as the client is but not
// using it (unless given --profile): what loading the engine's libraries alone costs a start.
#include <QApplication>
#include <QLabel>

#include <cstdio>
#include <cstring>

#ifdef TERVAN_LINK_WEB_ENGINE
#include <QWebEngineProfile>
#endif

namespace {

class Window : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QLabel::paintEvent(e);
        if (m_painted)
            return;
        m_painted = true;
        if (qEnvironmentVariableIsSet("TERVAN_START_MARK")) {
            std::fputs("rows-painted\n", stdout);
            std::fflush(stdout);
        }
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char **argv)
{
#ifdef TERVAN_LINK_WEB_ENGINE
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // as the client sets it
#endif
    QApplication app(argc, argv);
#ifdef TERVAN_LINK_WEB_ENGINE
    if (argc > 1 && std::strcmp(argv[1], "--profile") == 0)
        QWebEngineProfile::defaultProfile();
#endif
    Window window(QStringLiteral("Hello"));
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
