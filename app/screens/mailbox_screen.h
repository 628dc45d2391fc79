#pragma once

#include "core/l10n.h"
#include "mailbox/mailbox_state.h"
#include "mailbox/page_loads.h"
#include "mailbox/visible_rows.h"
#include "screens/mail_actions.h"
#include "screens/message_row_delegate.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class Api;
class DrawerActions;
class FolderPane;
class KeyCommands;
class QHBoxLayout;
class MessageListModel;
class MessageListView;
class PaneDivider;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class WinMenuBar;

// The mailbox: the folder pane, the message list of the current view and, in a wide window, the
// open message beside it. It holds one MailboxState; every event changes the state and then
// calls refresh(), which computes the visible list once and brings the header, the list, the
// menus and the panes in line with it. Loads are coroutines that give up when the screen is
// gone or a newer reload started.
class MailboxScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWideFrom = 900;
    static constexpr int kSyncMs = 30000;

    explicit MailboxScreen(QWidget *parent = nullptr);
    ~MailboxScreen() override;

    const MailboxState &state() const { return m_state; }
    MessageListModel &model() { return *m_model; }
    MessageListView &list() { return *m_list; }

    // The command entry: keys, the menu bar, the tray and the rows' menus end here.
    void command(const QString &name, bool fromMenu = false);
    // Selects a view: a folder of an account (made current), or "__all".
    void selectView(const QString &view, const QString &account = {});
    // Opens the message a notification names.
    void openFromNotification(const QHash<QString, QString> &payload);

    QCoro::Task<> reload(bool silent);
    QCoro::Task<> loadNextPage();
    QCoro::Task<> loadFolders();
    QCoro::Task<> syncCheck(bool force);

    MailActions &actions() { return *m_actions; }
    // When set, the actions of rows (read, flag, delete, move, spam, snooze, category, reply…)
    // go here instead of to the screen's own actions: an embedding or a test takes them over.
    std::function<void(const QString &action, const QList<MailItem> &rows)> actionHandOff;

Q_SIGNALS:
    void composeRequested(const QString &account);
    void settingsRequested();
    void quitRequested();
    // The account must sign in again (its banner's button).
    void reloginRequested(const QString &account);
    void refreshed();
    // Screens that come with their own work: a reply or forward ("reply", "reply_all",
    // "forward") of a row, the calendar event of a row, the saving of rows' attachments, and the
    // sender sheet after a move.
    void replyRequested(const MailItem &row, const QString &mode);
    void eventRequested(const MailItem &row);
    void saveAttachmentsRequested(const QList<MailItem> &rows);
    void senderSheetRequested(const SenderSheetRequest &request);

protected:
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    class ActionHost;

    void build();
    void buildActions();
    // The sender sheet after a move, then what it did.
    QCoro::Task<> runSenderSheet(SenderSheetRequest request);
    void buildDrawer();
    void buildListPane();
    void refresh();
    void refreshBanners();
    void layoutPanes();
    void accountsChanged();
    void openRow(MailItem row);
    // The narrow layout opens a message as a page of its own.
    void openMessagePage(const MailItem &row);
    void rowClicked(int row, Qt::KeyboardModifiers modifiers);
    void rowButton(const QString &key, MessageRowDelegate::Button button);
    void step(int delta);
    void escape();
    void setQuickFilter(const QString &filter);
    void chooseTab(const QString &tab);
    void submitSearch();
    void storeWidths();
    void resetWidth(bool left);
    QCoro::Task<> categoryFill();
    // Waits, looking every 100 ms, until no next-page load runs; false when the screen went away
    // meanwhile.
    QCoro::Task<bool> nextPageLoadEnded();
    QCoro::Task<> rowMenu(int row, QPoint globalPos);
    QCoro::Task<> selectionMenu(QPoint globalPos);
    // Selects every visible row of these rows' correspondents, then loads further pages (at most
    // ten) while the same selection lasts, selecting again after each.
    QCoro::Task<> selectPeersOf(QList<MailItem> rows);
    QCoro::Task<AccountPage> fetchPage(QString account, int page);
    bool showCached();
    void handOff(const QString &action, const QList<MailItem> &rows);

    QStringList accounts() const;
    QString currentAccount() const;
    QStringList viewAccountList() const;
    TabPrefs tabPrefs() const;
    QList<MailItem> visible() const;
    bool screenAbove() const;
    QString title() const;
    QString subtitle() const;

    MailboxState m_state;
    L m_l;
    RowLook m_look;
    QTimer m_sync;
    bool m_loadingFolders = false;
    bool m_filling = false;

    WinMenuBar *m_menuBar = nullptr;
    KeyCommands *m_keys = nullptr;
    FolderPane *m_folders = nullptr;
    DrawerActions *m_drawerActions = nullptr;
    PaneDivider *m_leftDivider = nullptr;
    PaneDivider *m_rightDivider = nullptr;
    QWidget *m_listPane = nullptr;
    QHBoxLayout *m_bodyRow = nullptr;
    QWidget *m_messagePane = nullptr;
    QStackedWidget *m_messageStack = nullptr;
    QWidget *m_openMessage = nullptr;
    QWidget *m_drawerScrim = nullptr;
    bool m_drawerOpen = false;

    QStackedWidget *m_headerStack = nullptr;
    QToolButton *m_drawerButton = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_selectButton = nullptr;
    QLabel *m_selectedTitle = nullptr;
    QToolButton *m_bulkRead = nullptr;
    QToolButton *m_bulkDelete = nullptr;
    QToolButton *m_selectionMore = nullptr;
    QLineEdit *m_search = nullptr;
    QList<QPushButton *> m_chips;
    QTabBar *m_tabs = nullptr;
    QWidget *m_banners = nullptr;
    QStringList m_bannerAccounts; // the accounts whose sign-in banner is shown
    QStackedWidget *m_bodyStack = nullptr;
    QLabel *m_errorText = nullptr;
    QLabel *m_emptyText = nullptr;
    QPushButton *m_compose = nullptr;

    MessageListModel *m_model = nullptr;
    MessageRowDelegate *m_delegate = nullptr;
    MessageListView *m_list = nullptr;

    // Last, so that they go first: a removal still waiting for its strip is handed to the
    // outbox while the state it came from still exists.
    std::unique_ptr<ActionHost> m_actionHost;
    std::unique_ptr<MailActions> m_actions;
};
