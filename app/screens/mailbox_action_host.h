/*
 * Serves MailboxScreen as the MailActionsHost of its actions: each override forwards a request
 * from MailActions to the screen.
 */
#pragma once

#include "screens/mailbox_screen.h"

// The mailbox screen as the host of its actions: strips, pickers and sheets over it, its reloads
// and its state.
class MailboxScreen::ActionHost : public MailActionsHost
{
public:
    explicit ActionHost(MailboxScreen &screen) : m_screen(screen) {}

    QCoro::Task<StripResult> showStrip(Strip strip) override;
    QCoro::Task<std::optional<QString>> pickFolder(QString account, QStringList exclude) override;
    QCoro::Task<bool> confirm(QString question, QString goAhead) override;
    bool hasTrash(const QString &account) const override;
    QCoro::Task<std::optional<QDateTime>> pickSnoozeTime() override;
    void openSenderSheet(const SenderSheetRequest &request) override;
    void openRow(const MailItem &row, const QString &mode) override;
    void createEvent(const MailItem &row) override;
    void saveAttachments(const QList<MailItem> &rows) override;
    void reloadSilently() override;
    void loadFolders() override;
    void refresh() override;
    QList<MailItem> visibleRows() const override;
    QString currentAccount() const override;
    QString folderName(const QString &account, const QString &slug) const override;

private:
    // Bound at construction and never reseated, so this host must not outlive the screen.
    MailboxScreen &m_screen;
};
