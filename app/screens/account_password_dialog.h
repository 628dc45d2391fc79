#pragma once

#include "core/l10n.h"

#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <memory>

class Api;
class PasswordField;
class QLabel;
class QPushButton;

// What the password dialog shows.
struct PasswordDialogState
{
    QString error; // empty: none
    bool running = false;
};

// Changing an account's password: the current one, the new one twice. A new password shorter
// than 8 characters or a repeat that differs is refused here, before anything is sent. The
// dialog closes (accepted) when the service has changed it.
class AccountPasswordDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMinLength = 8;

    AccountPasswordDialog(std::shared_ptr<Api> api, QWidget *parent = nullptr);

    const PasswordDialogState &state() const { return m_state; }
    // Other devices signed out by the change (after it was accepted).
    int signedOut() const { return m_signedOut; }
    QCoro::Task<> submit();

private:
    void refresh();

    std::shared_ptr<Api> m_api;
    const L m_l;
    PasswordDialogState m_state;
    int m_signedOut = 0;
    PasswordField *m_current;
    PasswordField *m_new;
    PasswordField *m_repeat;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_change;
};
