#include "main_window.h"
#include "screens/app_entry.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tervan"));
    QApplication::setOrganizationName(QStringLiteral("Tervan"));

    MainWindow window;
    appMain(QApplication::arguments().mid(1))
        .then(
            [&window](QWidget *root) {
                window.setRoot(root);
                window.show();
            },
            [](const std::exception &e) {
                qCritical("start-up failed: %s", e.what());
                QCoreApplication::exit(1);
            });
    return app.exec();
}
