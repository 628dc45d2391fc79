#include "main_window.h"
#include "screens/app_entry.h"
#include "single_instance.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tervan"));
    QApplication::setOrganizationName(QStringLiteral("Tervan"));

    SingleInstance instance;
    MainWindow window;
    QObject::connect(&instance, &SingleInstance::showRequested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    // A later start only brings the first one's window forward, and ends.
    QTimer::singleShot(0, &app, [&instance, &window] {
        instance.claim().then([&window](bool first) {
            if (!first) {
                QCoreApplication::exit(0);
                return;
            }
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
        });
    });
    return app.exec();
}
