/*
 * Opens an HTML file, passes its text through messageDocument with the dark and images options,
 * and shows the result in a WinMailBody set as the window's root, with a MailViewHost alongside.
 * Without --screenshot the loop runs until the window closes; with it, the host's loaded signal
 * starts a delayed grab of the window, saved as PNG, and the loop ends.
 */
#include "show_html.h"

#include "content/message_document.h"
#include "desktop/win_mail_body.h"
#include "mail_view_host.h"
#include "main_window.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int runShowHtml(const ShowHtmlOptions &options)
{
    QFile file(options.file);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tervan: cannot read %s\n", qPrintable(options.file));
        return 1;
    }
    // The bytes are decoded as UTF-8 whatever the file declares.
    const QString content = QString::fromUtf8(file.readAll());

    MainWindow window;
    MailViewHost host(&window);
    auto *body = new WinMailBody;
    body->setDark(options.dark);
    body->setDocument(messageDocument(content, options.dark, options.images), options.images);
    window.setRoot(body);
    // Quitting on the last closed window is off, so the closed signal ends the loop here.
    QObject::connect(&window, &MainWindow::closed, qApp, &QCoreApplication::quit);
    int code = 0;
    if (!options.screenshot.isEmpty()) {
        QObject::connect(&host, &MailViewHost::loaded, &window, [&](int, bool ok) {
            // The first frame of the loaded page reaches the window a moment after the load.
            QTimer::singleShot(400, &window, [&, ok] {
                // A failed load or a failed save both set code to 1.
                if (!ok || !window.grab().save(options.screenshot, "PNG")) {
                    std::fprintf(stderr, "tervan: cannot save %s\n",
                                 qPrintable(options.screenshot));
                    code = 1;
                }
                QCoreApplication::exit(code);
            });
        });
    }
    window.show();
    const int loop = QApplication::exec();
    // A nonzero code wins over the loop's result: a failed save exits the loop with 1 and returns
    // 1.
    return code ? code : loop;
}
