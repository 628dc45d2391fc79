// The floor of a start: a bare Qt window, shown as soon as the application exists. With
// TERVAN_START_MARK set, its first paint prints the line the client prints on its first painted
// rows, so that both are timed to the same kind of moment.
#include <QApplication>
#include <QLabel>

#include <cstdio>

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
    QApplication app(argc, argv);
    Window window(QStringLiteral("Hello"));
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
