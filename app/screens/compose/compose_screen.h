#pragma once

#include "compose/compose_args.h"
#include "compose/compose_logic.h"
#include "compose/signature_fetch.h"
#include "core/l10n.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Api;
class AttachmentChips;
class FormatBar;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QuoteCard;
class RecipientEdit;
class RichEditor;

// Everything the compose screen shows; refresh() brings the widgets in line with it.
struct ComposeState
{
    std::shared_ptr<Api> account; // the sender
    bool html = true; // rich-text editing, else plain
    bool showCc = false;
    bool includeQuote = true;
    bool quoteExpanded = false;
    bool formatBar = true;
    QString signature; // the block last placed, "\n\n-- \n" + text
    QStringList attachments;
    bool busy = false; // a send, schedule or draft save is under way
    bool leaving = false; // a leave was asked for while busy: it runs when the send settles
};

// What the compose screen asks of the world around it; each has a working default, tests put
// their own in place of the system's dialogs.
struct ComposeSeams
{
    // Files to attach (the system's file dialog).
    std::function<QCoro::Task<QStringList>(QWidget *context)> pickFiles;
    // A send-later time chosen in the date and time pickers; none when cancelled.
    std::function<QCoro::Task<std::optional<QDateTime>>(QWidget *context,
                                                        ComposeLogic::SchedulePickRange range)>
        pickTime;
    // The assistant's draft for the own text; none or blank when nothing came.
    std::function<QCoro::Task<std::optional<QString>>(QWidget *context, std::shared_ptr<Api> api,
                                                      QString ownText)>
        assistant;
    // Addresses picked from the address book (the book screen in picking mode).
    std::function<QCoro::Task<QStringList>(QWidget *context, std::shared_ptr<Api> api)> pickBook;
    std::function<QDateTime()> now;
    std::chrono::milliseconds suggestionDelay{250};
};

// Writing a new message, a reply or a forward: sender, recipients with suggestions and the
// address book, subject, attachments, the body in rich text or plain text with the sender's
// signature, the quoted message in a card, then send now, later or keep as a draft. Ctrl+Enter
// sends. Every way out (discard, close, Escape, a request from the host) asks first when typed
// text would be lost, and none of them leaves while a send is under way: the leave waits for
// its end, so a failure is still seen with the text kept.
class ComposeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ComposeScreen(ComposeInputs inputs, ComposeSeams seams = {},
                           QWidget *parent = nullptr);
    ~ComposeScreen() override;

    const ComposeState &state() const { return m_state; }
    const ComposeInputs &inputs() const { return m_in; }

    // The user's own text and whether leaving would lose something.
    QString ownText() const;
    bool isDirty() const;

    // Sends with "send", "draft" or "schedule" (with `at`); true when it went out.
    QCoro::Task<bool> send(QString action, QDateTime at = {});
    // The send-later sheet: in an hour, tomorrow at nine, or a picked time.
    QCoro::Task<> schedule();
    // Any way out: asks first when something would be lost, waits for a send under way. Ends
    // with whether the screen closed.
    QCoro::Task<bool> leave();
    // The host asks the screen to close (a separate compose window): the same as leave().
    QCoro::Task<bool> requestClose() { return leave(); }

    void switchMode();
    void setSender(int index);
    QCoro::Task<> attach();
    QCoro::Task<> pickFromBook(RecipientEdit *field);
    QCoro::Task<> assistantDraft();

    // The body editors, for the shell and tests.
    RichEditor *richEditor() const { return m_rich; }
    QPlainTextEdit *plainEditor() const { return m_plain; }
    QString currentText() const;

Q_SIGNALS:
    // The screen left with its result: true after a send, schedule or draft save.
    void finished(bool sent);

public Q_SLOTS:
    void refresh();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLayout();
    QWidget *buildFields();
    QWidget *buildActionBar();
    void startBody();
    QCoro::Task<> placeSignature();
    void notice(const QString &text);
    void close(bool sent);
    QList<std::shared_ptr<Api>> senders() const;
    QCoro::Task<> sendShortcut();
    bool assistantBarred() const;

    ComposeInputs m_in;
    ComposeSeams m_seams;
    ComposeState m_state;
    L m_l;
    SignatureFetch m_signatureFetch;
    bool m_bodyEdited = false; // typed in since the last signature placement
    bool m_closed = false;

    QLabel *m_title;
    QToolButton *m_closeButton;
    QToolButton *m_assistantButton;
    QToolButton *m_menuButton;
    QScrollArea *m_scroll;
    QWidget *m_fromRow;
    QComboBox *m_from;
    RecipientEdit *m_to;
    QToolButton *m_ccButton;
    QToolButton *m_toBook;
    QWidget *m_ccRow;
    RecipientEdit *m_cc;
    QToolButton *m_ccBook;
    QLineEdit *m_subject;
    AttachmentChips *m_chips;
    QStackedWidget *m_body;
    RichEditor *m_rich;
    QPlainTextEdit *m_plain;
    QuoteCard *m_quoteCard;
    FormatBar *m_formatBar;
    QPushButton *m_send;
    QProgressBar *m_ring;
    QToolButton *m_schedule;
    QToolButton *m_formatToggle;
    QToolButton *m_attach;
    QToolButton *m_draft;
    QToolButton *m_mode;
    QToolButton *m_discard;
};
