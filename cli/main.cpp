// tervan-cli: drives the client's engine for the accounts of the running user's profile,
// without the window.
#include "commands.h"

#include "core/prefs.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tervan"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tervan"));
    Prefs::instance().load();
    QTimer::singleShot(0, &app, [] {
        Cli::run(QCoreApplication::arguments().mid(1)).then([](int code) {
            QCoreApplication::exit(code);
        });
    });
    return app.exec();
}
