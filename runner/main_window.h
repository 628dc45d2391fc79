#pragma once

#include <QMainWindow>

// The top-level window that hosts the application's root widget.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    void setRoot(QWidget *root);
};
