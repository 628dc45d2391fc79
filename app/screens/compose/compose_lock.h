#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStackedWidget>

class QPushButton;

// What the compose window needs of the application lock: whether the mail is locked now, and
// an attempt to unlock it. The system prompt behind it belongs to the lock itself.
class ComposeLock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool locked() const = 0;
    // Asks the user to unlock; true when the mail is unlocked afterwards.
    virtual QCoro::Task<bool> unlock() = 0;

Q_SIGNALS:
    void lockedChanged();
};

// The lock as the preferences set it: locked at start when the lock is on and an account is
// signed in. Without a system prompt to prove the user, it stays locked: the window then shows
// nothing of the mail, which is what the lock promises.
class PrefsComposeLock : public ComposeLock
{
    Q_OBJECT
public:
    explicit PrefsComposeLock(QObject *parent = nullptr);
    bool locked() const override { return m_locked; }
    QCoro::Task<bool> unlock() override;

private:
    bool m_locked;
};

// The compose window's content behind the lock: while locked the content is hidden, not only
// painted over, so neither its text, its focus nor its shortcuts can be reached; a lock view
// with an unlock button stands in its place.
class ComposeLockGate : public QStackedWidget
{
    Q_OBJECT
public:
    ComposeLockGate(QWidget *content, ComposeLock *lock, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    QWidget *lockView() const { return m_view; }
    bool showsContent() const { return currentWidget() == m_content; }

private:
    void refresh();
    QCoro::Task<> unlock();

    ComposeLock *m_lock;
    QWidget *m_content;
    QWidget *m_view;
    QPushButton *m_unlock;
};
