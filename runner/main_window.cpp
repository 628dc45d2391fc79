#include "main_window.h"

#include <QGuiApplication>
#include <QScreen>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tervan"));
    const QRect available = QGuiApplication::primaryScreen()
        ? QGuiApplication::primaryScreen()->availableGeometry()
        : QRect(0, 0, 1280, 800);
    resize(QSize(1280, 800).boundedTo(available.size()));
}

void MainWindow::setRoot(QWidget *root)
{
    setCentralWidget(root);
    if (!root->windowTitle().isEmpty())
        setWindowTitle(root->windowTitle());
}
