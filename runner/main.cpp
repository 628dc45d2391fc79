/*
 * Parses the command line, prepares the web engine's environment and then runs one of three modes:
 * a one-off HTML viewer, a separate compose window, or the main client. The client wires a
 * MainWindow to the single-instance guard, the window channel and the mail-view host. It claims
 * the guard on the first turn of the event loop, and only a first instance goes on to build the
 * root widget through appMain. Order matters at both ends: the environment cleanup and scheme
 * registration run before the QApplication exists, and at shutdown the tray, mail views and
 * channel go before the window.
 */
#include "core/platform_info.h"
#include "mail_view_host.h"
#include "mail_view_profile.h"
#include "main_window.h"
#include "screens/app_entry.h"
#include "screens/compose/compose_main.h"
#include "show_html.h"
#include "single_instance.h"
#include "window_channel.h"

#include <QApplication>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Callers return exit code 2 right after printing this.
void usage()
{
    std::fprintf(stderr,
                 "usage: tervan [--version] [--show-html FILE [--images] [--dark] "
                 "[--screenshot PNG]]\n");
}

// The mail view's developer tools stay unreachable.
void closeDevTools()
{
    // The switch is dropped outright; the flag list below is filtered instead, so the other flags
    // survive.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Each space-separated word containing "remote-debugging" is dropped, e.g. "--a
    // --remote-debugging-port=1 --b" becomes "--a --b".
    if (flags.contains("remote-debugging")) {
        QByteArrayList kept;
        for (const QByteArray &f : flags.split(' '))
            if (!f.contains("remote-debugging"))
                kept.append(f);
        // The variable is rewritten only when such a word was present, so any other value stays
        // exactly as it was.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.join(' '));
    }
}

int runClient(QApplication &app)
{
    // Declared first, so it is destroyed last and its server keeps listening until the function
    // returns.
    SingleInstance instance;
    MainWindow window;
    // The channel installs the window's interceptClose hook, so a close hides to the tray once the
    // tray icon is shown.
    auto channel = std::make_unique<WindowChannelHost>(&window);
    auto host = std::make_unique<MailViewHost>(&window);
    QObject::connect(&instance, &SingleInstance::showRequested, &window, &MainWindow::showWindow);
    // Quitting on the last closed window is off, so this connection is what ends the loop once the
    // window really closes.
    QObject::connect(&window, &MainWindow::closed, &app, [] { QCoreApplication::exit(0); });
    // The end of the user's session closes the window for good.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager &) { window.setQuitting(); });
    // A later start only brings the first one's window forward, and ends.
    QTimer::singleShot(0, &app, [&instance, &window] {
        // claim awaits socket signals and so needs a running loop; the single-shot timer lets exec
        // start first.
        instance.claim().then([&window](bool first) {
            if (!first) {
                QCoreApplication::exit(0);
                return;
            }
            // The root widget is built only once this process holds the guard, so a second start
            // never builds one.
            appMain(QApplication::arguments().mid(1))
                .then(
                    [&window](QWidget *root) {
                        window.setRoot(root);
                        window.show();
                    },
                    [](const std::exception &e) {
                        // The window is never shown on failure, and the exit code is 1.
                        std::fprintf(stderr, "tervan: start-up failed: %s\n", e.what());
                        QCoreApplication::exit(1);
                    });
        });
    });
    const int code = QApplication::exec();
    // The orderly end: tray icon, mail views, window channel, then the window.
    channel->removeTray();
    // The host goes before the channel, and both before the window, which is still alive on the
    // stack.
    host.reset();
    channel.reset();
    return code;
}

// The separate compose window: no single-instance guard (it runs beside the main window, and
// must never hold the guard against it), no tray and no window channel.
int runCompose()
{
    MainWindow window;
    // A QPointer, so the close hook sees null once the compose shell has been destroyed.
    QPointer<ComposeShell> shell;
    // The window's close button leaves the way the screen's own close does.
    window.interceptClose = [&shell] {
        if (shell)
            (void)shell->closeRequested();
        // The hook returns true even while no shell exists yet, so the close event is always
        // ignored while not quitting.
        return true;
    };
    QTimer::singleShot(0, &window, [&window, &shell] {
        appMain(QApplication::arguments().mid(1))
            .then(
                [&window, &shell](QWidget *root) {
                    shell = qobject_cast<ComposeShell *>(root);
                    window.setRoot(root);
                    window.resize(720, 760);
                    window.show();
                },
                [](const std::exception &e) {
                    std::fprintf(stderr, "tervan: start-up failed: %s\n", e.what());
                    QCoreApplication::exit(1);
                });
    });
    const int code = QApplication::exec();
    // shell is declared after window and so is destroyed first; with quitting set, a close during
    // the window's destruction never calls the hook that refers to it.
    window.setQuitting();
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    ShowHtmlOptions show;
    bool showHtml = false;
    // The arguments are scanned before any Qt object exists; words this loop does not know are
    // ignored.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Prints the version and ends before any Qt set-up.
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("%s\n", PlatformInfo::kAppVersion);
            return 0;
        }
        if (std::strcmp(arg, "--show-html") == 0) {
            // "--show-html" as the last word has no file name: usage, exit code 2.
            if (i + 1 >= argc) {
                usage();
                return 2;
            }
            showHtml = true;
            show.file = QString::fromLocal8Bit(argv[++i]);
        } else if (showHtml && std::strcmp(arg, "--images") == 0) {
            show.images = true;
        } else if (showHtml && std::strcmp(arg, "--dark") == 0) {
            show.dark = true;
        } else if (showHtml && std::strcmp(arg, "--screenshot") == 0) {
            if (i + 1 >= argc) {
                usage();
                return 2;
            }
            show.screenshot = QString::fromLocal8Bit(argv[++i]);
        }
    }

    // Both must happen before the QApplication is constructed below.
    closeDevTools();
    MailViewProfile::registerScheme();
    // An application attribute that only takes effect when set before the application object
    // exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tervan"));
    QApplication::setOrganizationName(QStringLiteral("Tervan"));
    // Hiding the window to the tray must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    if (showHtml)
        return runShowHtml(show);
    // Read from QApplication::arguments rather than argv, after Qt has taken its own options; the
    // loop above ignores this word.
    if (QApplication::arguments().contains(QStringLiteral("--compose")))
        return runCompose();
    return runClient(app);
}
