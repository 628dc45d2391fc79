#pragma once

#include "content/mail_event.h"
#include "core/l10n.h"
#include "screens/message_screen_state.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class Api;
class AttachmentPort;
class MessageLoader;
class QuickReplyBar;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class WinMailBody;

// One message: its header, the privacy and newsletter bars, the conversation, the attachments
// and the body in the mail view, with the actions on it. Pushed as a page of its own, or
// embedded beside the list of a wide mailbox (then with a quick-reply bar). It holds one
// MessageScreenState; events change it and call refresh().
class MessageScreen : public QWidget
{
    Q_OBJECT
public:
    explicit MessageScreen(MessageScreenInputs inputs, QWidget *parent = nullptr);
    ~MessageScreen() override;

    const MessageScreenState &state() const { return m_state; }
    const MailItem &item() const { return m_in.item; }
    bool embedded() const { return bool(m_in.onClose); }

    // Saving, opening and notices go through this port; the screen's own widgets by default.
    void setAttachmentPort(std::shared_ptr<AttachmentPort> port);
    std::shared_ptr<AttachmentPort> attachmentPort() const { return m_port; }

    // The link handler of the mail view: true when the link was handled.
    bool openLink(const QUrl &url);
    // A mailbox action on this message; `close` when it takes the message off the screen.
    QCoro::Task<> act(QString action, bool close = true, std::optional<QString> dest = {});
    // Opens the composer for a reply, a reply to all or a forward, with `text` above the quote.
    void reply(bool all = false, bool forward = false, const QString &text = {});
    // Sends the quick reply's text now, or at a time the snooze sheet gives.
    QCoro::Task<> sendQuickReply(bool later);
    // Loads again with the remote images; with `always`, the sender's images are allowed for
    // good first.
    QCoro::Task<> showImages(bool always);
    // The event sheet for `event` (made from this message when none); true once saved.
    QCoro::Task<bool> createEvent(std::optional<MailEvent> event = std::nullopt);
    // Asks, then unsubscribes from the newsletter this message came with.
    QCoro::Task<> unsubscribe();
    // Asks, then blocks the sender.
    QCoro::Task<> blockSender();
    // Pushes the page with the message's raw source.
    void openSource();
    // The assistant's summary in its sheet; a ready reply picked there opens the composer.
    // `serviceOnly` skips the device's own engine.
    QCoro::Task<> summarize(bool serviceOnly = false);
    // Shows the translation, or the original again when it is shown; asks for one when none
    // is held or `serviceOnly` asks the service for a better one.
    QCoro::Task<> translate(bool serviceOnly = false);

Q_SIGNALS:
    // The composer should open (a recorded stand-in until the composer exists).
    void composeRequested(const ComposeOpen &open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    QWidget *buildAppBar();
    QWidget *buildHeader();
    QWidget *buildBars();
    void refresh();
    void refreshHeader();
    void refreshBars();
    void refreshConversation();
    void refreshAttachments();
    void refreshEvents();
    void buildAssistantButtons(QWidget *appBar, QLayout *row);
    QWidget *buildTranslationBanner(QWidget *parent);
    void refreshAssistant();
    // The newsletter bar and menu entry: never in the junk folder (an unsubscribe request
    // there only tells the sender that the address is read).
    bool offersUnsubscribe() const;
    void refreshHoles();
    void shown(const QJsonObject &record);
    void render();
    void closeWith(bool result);
    void notice(const QString &text);
    QCoro::Task<> loadConversation();
    QCoro::Task<> openMenu();
    QCoro::Task<> moveToFolder();
    QCoro::Task<> toggleVip(QString address);
    // Moves the sender between Important and Newsletters.
    QCoro::Task<> changeCategory();
    void saveAll();
    // A forward of a message with attachments: downloads them, then opens the composer.
    QCoro::Task<> forwardWithFiles(ComposeOpen open);
    void openConversationItem(const QJsonObject &record);
    QString senderAddress() const;
    QString senderDisplay() const;

    MessageScreenInputs m_in;
    MessageScreenState m_state;
    L m_l;
    std::shared_ptr<Api> m_api;
    std::shared_ptr<AttachmentPort> m_port;
    MessageLoader *m_loader = nullptr;
    bool m_forwarding = false; // a forward's attachments are downloading

    QStackedWidget *m_pages = nullptr; // progress, error, message
    QLabel *m_errorText = nullptr;
    QToolButton *m_back = nullptr;
    QToolButton *m_delete = nullptr;
    QToolButton *m_menu = nullptr;
    QToolButton *m_summary = nullptr;
    QWidget *m_summaryRing = nullptr;
    QToolButton *m_translate = nullptr;
    QWidget *m_translateRing = nullptr;
    QWidget *m_translationBanner = nullptr;
    QLabel *m_translationText = nullptr;
    QPushButton *m_improveTranslation = nullptr;
    QLabel *m_subject = nullptr;
    QLabel *m_sender = nullptr;
    QLabel *m_recipients = nullptr;
    QLabel *m_date = nullptr;
    QLabel *m_verified = nullptr;
    QWidget *m_trackerBar = nullptr;
    QLabel *m_trackerText = nullptr;
    QPushButton *m_trackerToggle = nullptr;
    QLabel *m_trackerList = nullptr;
    QWidget *m_imageBar = nullptr;
    QWidget *m_newsletterBar = nullptr;
    QLabel *m_newsletterText = nullptr;
    QWidget *m_conversationBlock = nullptr;
    QPushButton *m_conversationToggle = nullptr;
    QWidget *m_conversationList = nullptr;
    QWidget *m_attachmentStrip = nullptr;
    QString m_attachmentsShown; // the records the strip was built from
    QWidget *m_eventBox = nullptr; // event cards and the invitation card
    QString m_eventsShown; // the records the cards were built from
    WinMailBody *m_body = nullptr;
    QPushButton *m_replyButton = nullptr;
    QuickReplyBar *m_quickReply = nullptr;
};
