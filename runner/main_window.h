#pragma once

#include <QMainWindow>

#include <functional>

// The top-level window that hosts the application's root widget. A close request may be taken
// over (hidden to the tray) unless the program is quitting.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    void setRoot(QWidget *root);

    // Restores a minimised window or shows a hidden one, and brings it to the front.
    void showWindow();
    // From now on a close request really closes the window.
    void setQuitting() { m_quitting = true; }
    bool quitting() const { return m_quitting; }
    // Sets quitting and asks the window to close on the next turn of the event loop.
    void requestQuit();

    // Asked on a close request while not quitting; true when it took the request over.
    std::function<bool()> interceptClose;

    static QString title() { return QStringLiteral("Терван"); }
    // The initial frame in logical pixels.
    static QRect initialFrame() { return QRect(10, 10, 1280, 800); }

Q_SIGNALS:
    // The window was shown, restored, minimised or hidden.
    void shownChanged(bool shown);
    // The window closed for good; the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_quitting = false;
};
