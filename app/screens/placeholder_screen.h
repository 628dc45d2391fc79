#pragma once

#include <QWidget>

// Stands where a screen that is not written yet will stand, and says which one.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PlaceholderScreen(const QString &name, QWidget *parent = nullptr);
};

// Shown while secure storage cannot be read: a lock above the request to unlock the device.
class KeychainWaitScreen : public QWidget
{
    Q_OBJECT
public:
    explicit KeychainWaitScreen(QWidget *parent = nullptr);
};
