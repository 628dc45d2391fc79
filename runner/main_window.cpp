/*
 * Provides the top-level window that hosts the root widget and reports its visibility. A close
 * goes through closeEvent: while not quitting, the interceptClose hook may take the request over;
 * otherwise the window accepts and emits closed. Show, hide, minimise, restore and resize events
 * all feed shownChanged, which may repeat the same value.
 */
#include "main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(title());
    const QRect frame = initialFrame();
    // A screen smaller than the frame gets a window that fits it.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen the frame's size is used as it is.
    const QSize available = screen ? screen->availableGeometry().size() : frame.size();
    // boundedTo takes the smaller of each dimension: a 1280×800 frame on a 1024×768 available area
    // gives 1024×768; the position stays at the frame's top-left.
    resize(frame.size().boundedTo(available));
    move(frame.topLeft());
}

void MainWindow::setRoot(QWidget *root)
{
    setCentralWidget(root);
}

void MainWindow::showWindow()
{
    // showNormal restores a minimised window; show covers a hidden one.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    Q_EMIT shownChanged(true);
}

void MainWindow::requestQuit()
{
    m_quitting = true;
    // Deferred so the caller, such as a channel reply, finishes before the close runs.
    QTimer::singleShot(0, this, [this] { close(); });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // While quitting the hook is skipped; with no hook, or a hook returning false, the close is
    // accepted.
    if (!m_quitting && interceptClose && interceptClose()) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT closed();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Restoring reports true only when the window is also visible.
    if (isMinimized())
        Q_EMIT shownChanged(false);
    else if (isVisible())
        Q_EMIT shownChanged(true);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A window shown already minimised is not reported as shown.
    if (!isMinimized())
        Q_EMIT shownChanged(true);
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    Q_EMIT shownChanged(false);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Repeats the shown report for a visible, unminimised window on every resize.
    if (isVisible() && !isMinimized())
        Q_EMIT shownChanged(true);
}
