// The message screen's widgets: built once by build(), then brought in line with the state by
// the refresh functions below: app bar, header, privacy and newsletter bars, conversation,
// attachment strip, the mail view with its floating reply button, and the quick-reply bar.
#include "screens/message_screen.h"

#include "content/attachment_open.h"
#include "content/attachment_saver.h"
#include "content/reply_draft.h"
#include "core/accounts.h"
#include "core/api.h"
#include "desktop/desktop_widgets.h"
#include "desktop/win_mail_body.h"
#include "screens/quick_reply_bar.h"
#include "screens/theme.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Plain text format keeps message content such as subjects and names from being read as rich text.
// The size is in pixels; bold maps to DemiBold.
QLabel *textLabel(const QString &text, int px, bool bold, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    l->setFont(f);
    return l;
}

// Same setup as the assistant's app-bar buttons, plus a tooltip through tip() and an accessible
// name from the same text.
QToolButton *iconButton(const QString &glyph, const QString &name, const QString &objectName,
                        QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setText(glyph);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    tip(name, b);
    b->setAccessibleName(name);
    return b;
}

// The selector uses the object name, so the rules reach only this frame and the labels inside it.
// For example, "trackerBar" yields "#trackerBar { … }". Colours are read from the scheme once,
// when the bar is made.
QFrame *bar(const QString &objectName, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setAttribute(Qt::WA_StyledBackground);
    const ColorScheme &c = Theme::instance().scheme();
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 8px; }"
                                        " #%1 QLabel { color: %3; }")
                             .arg(objectName, c.surfaceContainerHigh.name(), c.onSurface.name()));
    return frame;
}

// takeAt(0) returns null once the layout is empty, which ends the loop. Items without a widget
// give null from widget(), and deleting null does nothing.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Month and day with hours and minutes, in the locale's order.
QString headerDate(const QString &iso, const QLocale &locale)
{
    // Empty or unparsable ISO text gives an empty string, which leaves the date label blank.
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODate);
    if (!at.isValid())
        return QString();
    const QString time = locale.timeFormat(QLocale::ShortFormat);
    // The time is shown in local time, as day and short month followed by the locale's short time
    // format.
    return locale.toString(at.toLocalTime(), QStringLiteral("d MMM, ") + time);
}

// The date of a conversation row: the time today, else month and day.
QString rowDate(const QString &iso, const QLocale &locale)
{
    // The time is converted to local time before comparing with today, so "today" follows the
    // local calendar. Invalid text stays invalid and gives an empty string.
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODate).toLocalTime();
    if (!at.isValid())
        return QString();
    if (at.date() == QDate::currentDate())
        return locale.toString(at.time(), locale.timeFormat(QLocale::ShortFormat));
    return locale.toString(at.date(), QStringLiteral("d MMM"));
}

// The name before "<" in a "from" text, unquoted, else the whole text.
QString rowSender(const QString &from)
{
    // Example: for "\"Support Team\" <…>", '<' is found past index 0, so the left part is trimmed
    // to the quoted name and its quotes are stripped, giving Support Team. A '<' at index 0 counts
    // as no name, so the whole text is used.
    const qsizetype angle = from.indexOf(QLatin1Char('<'));
    QString name = (angle > 0 ? from.left(angle) : from).trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2).trimmed();
    // An empty name, such as one from an empty quoted string, falls back to the whole trimmed
    // text.
    return name.isEmpty() ? from.trimmed() : name;
}

} // namespace

// Builds the widget tree once; after that, the refresh functions only change texts, visibility and
// cached card lists. The outer column holds the app bar above a stack of pages that takes the rest
// of the height.
void MessageScreen::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildAppBar());

    // Pages are added in order, so the stack index is 0 for the loading ring, 1 for the error text
    // and 2 for the message page.
    m_pages = new QStackedWidget(this);
    auto *progressPage = new QWidget(m_pages);
    auto *progressColumn = new QVBoxLayout(progressPage);
    auto *ring = new QProgressBar(progressPage);
    // A range of 0 to 0 makes the ring an indeterminate busy bar.
    ring->setRange(0, 0);
    ring->setTextVisible(false);
    ring->setMaximumWidth(160);
    ring->setAccessibleName(m_l.t(QStringLiteral("loading")));
    progressColumn->addStretch();
    progressColumn->addWidget(ring, 0, Qt::AlignHCenter);
    progressColumn->addStretch();
    m_pages->addWidget(progressPage);

    m_errorText = textLabel(QString(), 15, false, m_pages);
    m_errorText->setObjectName(QStringLiteral("messageError"));
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    m_errorText->setMargin(24);
    m_pages->addWidget(m_errorText);

    auto *page = new QWidget(m_pages);
    auto *pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    auto *top = new QWidget(page);
    auto *topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(16, 4, 16, 8);
    topColumn->setSpacing(8);
    // The top part stacks, in this order: header, privacy and newsletter bars, event cards,
    // translation banner, conversation block and attachment strip. The divider and body follow
    // below it.
    topColumn->addWidget(buildHeader());
    topColumn->addWidget(buildBars());
    m_eventBox = new QWidget(top);
    m_eventBox->setObjectName(QStringLiteral("messageEvents"));
    auto *events = new QVBoxLayout(m_eventBox);
    events->setContentsMargins(0, 0, 0, 0);
    events->setSpacing(6);
    topColumn->addWidget(m_eventBox);
    topColumn->addWidget(buildTranslationBanner(top));

    m_conversationBlock = new QWidget(top);
    auto *conversationColumn = new QVBoxLayout(m_conversationBlock);
    conversationColumn->setContentsMargins(0, 0, 0, 0);
    m_conversationToggle = new QPushButton(m_conversationBlock);
    m_conversationToggle->setObjectName(QStringLiteral("conversationToggle"));
    m_conversationToggle->setFlat(true);
    // The toggle only flips the flag. refresh() then shows or hides the list, and
    // refreshConversation builds the rows the first time the list opens.
    connect(m_conversationToggle, &QPushButton::clicked, this, [this] {
        m_state.conversationOpen = !m_state.conversationOpen;
        refresh();
    });
    conversationColumn->addWidget(m_conversationToggle, 0, Qt::AlignLeft);
    m_conversationList = new QWidget(m_conversationBlock);
    // The constructor sets this layout on m_conversationList, which owns it. refreshConversation
    // adds the rows.
    new QVBoxLayout(m_conversationList);
    m_conversationList->layout()->setContentsMargins(8, 0, 0, 0);
    conversationColumn->addWidget(m_conversationList);
    topColumn->addWidget(m_conversationBlock);

    m_attachmentStrip = new QWidget(top);
    m_attachmentStrip->setObjectName(QStringLiteral("attachmentStrip"));
    m_attachmentStrip->setAccessibleName(m_l.t(QStringLiteral("attachments")));
    auto *chips = new QHBoxLayout(m_attachmentStrip);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    topColumn->addWidget(m_attachmentStrip);
    pageColumn->addWidget(top);

    auto *divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    pageColumn->addWidget(divider);

    // The body takes all remaining height (stretch 1). Its links go to openLink, and its events
    // also pass through this screen's eventFilter.
    m_body = new WinMailBody(page);
    m_body->setObjectName(QStringLiteral("messageBody"));
    m_body->setDark(Theme::instance().dark());
    m_body->setLinkHandler([this](const QUrl &url) { return openLink(url); });
    m_body->installEventFilter(this);
    pageColumn->addWidget(m_body, 1);

    // The reply button is a child of the page but is never added to pageColumn, so that layout
    // does not position it.
    m_replyButton = new QPushButton(QStringLiteral("↩"), page);
    m_replyButton->setObjectName(QStringLiteral("floatingReply"));
    m_replyButton->setProperty("buttonKey", m_state.buttonKey);
    m_replyButton->setFixedSize(48, 48);
    tip(m_l.t(QStringLiteral("reply")), m_replyButton);
    m_replyButton->setAccessibleName(m_l.t(QStringLiteral("reply")));
    connect(m_replyButton, &QPushButton::clicked, this, [this] { reply(); });

    // The quick-reply bar is created only in embedded mode. Each edit copies its text into the
    // state, and a send request passes the bar's later flag on to sendQuickReply.
    if (embedded()) {
        m_quickReply = new QuickReplyBar(page);
        connect(m_quickReply, &QuickReplyBar::textEdited, this,
                [this](const QString &text) { m_state.quickReplyText = text; });
        connect(m_quickReply, &QuickReplyBar::sendRequested, this,
                [this](bool later) { (void)sendQuickReply(later); });
        pageColumn->addWidget(m_quickReply);
    }
    m_pages->addWidget(page);
    column->addWidget(m_pages, 1);
}

QWidget *MessageScreen::buildAppBar()
{
    auto *appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("messageAppBar"));
    auto *row = new QHBoxLayout(appBar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    // Embedded, the pane closes; as a page, back leaves it.
    m_back = embedded() ? iconButton(QStringLiteral("✕"), m_l.t(QStringLiteral("close")),
                                     QStringLiteral("messageClose"), appBar)
                        : iconButton(QStringLiteral("←"), m_l.t(QStringLiteral("close")),
                                     QStringLiteral("messageBack"), appBar);
    // Both variants close through closeWith(false); only the glyph and object name differ.
    connect(m_back, &QToolButton::clicked, this, [this] { closeWith(false); });
    row->addWidget(m_back);
    row->addStretch();
    buildAssistantButtons(appBar, row);
    // The delete button is created with no glyph, tooltip or accessible name here.
    m_delete = iconButton(QString(), QString(), QStringLiteral("messageDelete"), appBar);
    connect(m_delete, &QToolButton::clicked, this, [this] {
        // The folder is checked at click time: in trash the button restores the message, in any
        // other folder it deletes it.
        const bool trash = m_in.item.folder() == QLatin1String("trash");
        (void)act(trash ? QStringLiteral("restore") : QStringLiteral("delete"));
    });
    row->addWidget(m_delete);
    m_menu = iconButton(QStringLiteral("⋮"), m_l.t(QStringLiteral("menu_message")),
                        QStringLiteral("messageMenu"), appBar);
    connect(m_menu, &QToolButton::clicked, this, [this] { (void)openMenu(); });
    row->addWidget(m_menu);
    return appBar;
}

QWidget *MessageScreen::buildHeader()
{
    auto *header = new QWidget(this);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_subject = textLabel(QString(), 20, true, header);
    m_subject->setObjectName(QStringLiteral("messageSubject"));
    m_subject->setWordWrap(true);
    // Selectable and focusable, so the subject can be copied with either the mouse or the
    // keyboard.
    m_subject->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_subject->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(m_subject);
    auto *row = new QHBoxLayout;
    auto *who = new QVBoxLayout;
    who->setSpacing(0);
    m_sender = textLabel(QString(), 15, true, header);
    m_sender->setObjectName(QStringLiteral("messageSender"));
    m_recipients = textLabel(QString(), 13, false, header);
    m_recipients->setObjectName(QStringLiteral("messageRecipients"));
    // The PlaceholderText palette role gives the recipients, and likewise the date, a muted
    // colour.
    m_recipients->setForegroundRole(QPalette::PlaceholderText);
    m_recipients->setTextInteractionFlags(Qt::TextSelectableByMouse);
    who->addWidget(m_sender);
    who->addWidget(m_recipients);
    row->addLayout(who, 1);
    m_date = textLabel(QString(), 13, false, header);
    m_date->setObjectName(QStringLiteral("messageDate"));
    m_date->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_date, 0, Qt::AlignTop);
    column->addLayout(row);
    // The verified line has fixed text. refreshHeader only shows or hides it.
    m_verified = textLabel(QStringLiteral("✓ ") + m_l.t(QStringLiteral("sender_verified")), 12,
                           false, header);
    m_verified->setObjectName(QStringLiteral("senderVerified"));
    column->addWidget(m_verified);
    return header;
}

QWidget *MessageScreen::buildBars()
{
    auto *bars = new QWidget(this);
    auto *column = new QVBoxLayout(bars);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Trackers: the count, the hint, and a toggle for the list.
    m_trackerBar = bar(QStringLiteral("trackerBar"), bars);
    auto *trackerColumn = new QVBoxLayout(m_trackerBar);
    trackerColumn->setContentsMargins(12, 6, 6, 6);
    auto *trackerRow = new QHBoxLayout;
    auto *trackerTexts = new QVBoxLayout;
    trackerTexts->setSpacing(0);
    // This label holds the blocked-tracker count; the hint label below it has fixed text.
    m_trackerText = textLabel(QString(), 13, true, m_trackerBar);
    m_trackerText->setObjectName(QStringLiteral("trackerText"));
    trackerTexts->addWidget(m_trackerText);
    trackerTexts->addWidget(
        textLabel(m_l.t(QStringLiteral("trackers_hint")), 12, false, m_trackerBar));
    trackerRow->addLayout(trackerTexts, 1);
    m_trackerToggle = new QPushButton(m_trackerBar);
    m_trackerToggle->setObjectName(QStringLiteral("trackerToggle"));
    m_trackerToggle->setFlat(true);
    connect(m_trackerToggle, &QPushButton::clicked, this, [this] {
        m_state.trackerDetailsOpen = !m_state.trackerDetailsOpen;
        refresh();
    });
    trackerRow->addWidget(m_trackerToggle);
    trackerColumn->addLayout(trackerRow);
    // The list label sits below the row and is shown only while details are open and trackers
    // exist.
    m_trackerList = textLabel(QString(), 12, false, m_trackerBar);
    m_trackerList->setObjectName(QStringLiteral("trackerList"));
    m_trackerList->setWordWrap(true);
    trackerColumn->addWidget(m_trackerList);
    column->addWidget(m_trackerBar);

    // Remote images: show them now, or always from this sender.
    m_imageBar = bar(QStringLiteral("imageBar"), bars);
    auto *imageRow = new QHBoxLayout(m_imageBar);
    imageRow->setContentsMargins(12, 4, 6, 4);
    auto *imageText = textLabel(m_l.t(QStringLiteral("images_hidden")), 13, false, m_imageBar);
    imageText->setObjectName(QStringLiteral("imageText"));
    imageText->setWordWrap(true);
    imageRow->addWidget(imageText, 1);
    auto *show = new QPushButton(m_l.t(QStringLiteral("show_images")), m_imageBar);
    show->setObjectName(QStringLiteral("showImages"));
    show->setFlat(true);
    // false shows the images this once; the star button passes true to allow this sender's images
    // always.
    connect(show, &QPushButton::clicked, this, [this] { (void)showImages(false); });
    imageRow->addWidget(show);
    auto *always = iconButton(QStringLiteral("★"), m_l.t(QStringLiteral("images_always")),
                              QStringLiteral("imagesAlways"), m_imageBar);
    connect(always, &QToolButton::clicked, this, [this] { (void)showImages(true); });
    imageRow->addWidget(always);
    column->addWidget(m_imageBar);

    // Newsletter: who sends it, and unsubscribing.
    m_newsletterBar = bar(QStringLiteral("newsletterBar"), bars);
    auto *newsRow = new QHBoxLayout(m_newsletterBar);
    newsRow->setContentsMargins(12, 6, 6, 6);
    m_newsletterText = textLabel(QString(), 13, false, m_newsletterBar);
    m_newsletterText->setObjectName(QStringLiteral("newsletterText"));
    m_newsletterText->setWordWrap(true);
    newsRow->addWidget(m_newsletterText, 1);
    auto *leave = new QPushButton(m_l.t(QStringLiteral("unsubscribe")), m_newsletterBar);
    leave->setObjectName(QStringLiteral("newsletterUnsubscribe"));
    leave->setFlat(true);
    // Calls the same unsubscribe() as the menu entry, including its confirmation and its checks.
    connect(leave, &QPushButton::clicked, this, [this] { (void)unsubscribe(); });
    newsRow->addWidget(leave);
    column->addWidget(m_newsletterBar);
    return bars;
}

// Precondition: a message is loaded. When the translation is shown, only the subject comes from
// the translation record. Sender, recipients and date always come from the message.
void MessageScreen::refreshHeader()
{
    const QJsonObject &m = *m_state.message;
    QString subject = m_state.showingTranslation
        ? m_state.translation.value(QStringLiteral("subject")).toString()
        : m.value(QStringLiteral("subject")).toString();
    // A blank or whitespace-only subject, in either text, is replaced by the no-subject text.
    if (subject.trimmed().isEmpty())
        subject = m_l.t(QStringLiteral("no_subject"));
    m_subject->setText(subject);
    m_subject->setAccessibleName(subject);
    const Addr from = Addr::parse(m.value(QStringLiteral("from")).toString());
    m_sender->setText(from.display());
    // Any "to" address matching the account's own address (by Accounts::sameAddress) shows as
    // "me"; the others use their display text. The line reads: sender address, arrow, then the
    // recipients joined by commas.
    QStringList to;
    for (const Addr &a : Addr::parseList(m.value(QStringLiteral("to")).toString()))
        to << (m_api && Accounts::sameAddress(a.email, m_api->email) ? m_l.t(QStringLiteral("me"))
                                                                     : a.display());
    m_recipients->setText(from.email + QStringLiteral(" → ") + to.join(QStringLiteral(", ")));
    // A default-constructed QLocale, so the date follows the application's default locale.
    m_date->setText(headerDate(m.value(QStringLiteral("date")).toString(), QLocale()));
    m_verified->setVisible(isVerified(m.value(QStringLiteral("auth"))));
}

void MessageScreen::refreshBars()
{
    const QJsonObject &m = *m_state.message;
    // A missing trackers field gives an empty array and a hidden bar. The count text is still set
    // either way.
    const QJsonArray trackers = m.value(QStringLiteral("trackers")).toArray();
    m_trackerBar->setVisible(!trackers.isEmpty());
    m_trackerText->setText(m_l.t(QStringLiteral("trackers_blocked"),
                                 {{QStringLiteral("n"), QString::number(trackers.size())}}));
    m_trackerToggle->setText(
        m_l.t(m_state.trackerDetailsOpen ? QStringLiteral("hide") : QStringLiteral("details")));
    QStringList lines;
    // Each tracker adds two lines, "host · kind" and then "what". Trackers are also joined by
    // newlines, so two trackers give four lines.
    for (const QJsonValue &v : trackers) {
        const QJsonObject t = v.toObject();
        lines << t.value(QStringLiteral("host")).toString() + QStringLiteral(" · ")
                + t.value(QStringLiteral("kind")).toString() + QLatin1Char('\n')
                + t.value(QStringLiteral("what")).toString();
    }
    m_trackerList->setText(lines.join(QLatin1Char('\n')));
    m_trackerList->setVisible(m_state.trackerDetailsOpen && !trackers.isEmpty());

    // blocked_images is read as a number and floored. A missing or non-numeric value reads as 0
    // and hides the bar, which also stays hidden once images are allowed.
    const int blocked = int(std::floor(m.value(QStringLiteral("blocked_images")).toDouble()));
    m_imageBar->setVisible(blocked > 0 && !m_state.imagesAllowed);

    // The bar's visibility follows offersUnsubscribe, so it disappears as soon as unsubscribe
    // clears the record's flag.
    m_newsletterBar->setVisible(offersUnsubscribe());
    m_newsletterText->setText(
        m_l.t(QStringLiteral("unsub_bar"), {{QStringLiteral("s"), senderDisplay()}}));
}

void MessageScreen::refreshConversation()
{
    // At least two messages are needed; a conversation holding only the current message is hidden.
    const bool shown = m_state.conversation.size() >= 2;
    m_conversationBlock->setVisible(shown);
    if (!shown)
        return;
    // The label shows the count, with an up arrow when the list is open and a down arrow when it
    // is closed.
    m_conversationToggle->setText(
        m_l.t(QStringLiteral("thread_n"),
              {{QStringLiteral("n"), QString::number(m_state.conversation.size())}})
        + (m_state.conversationOpen ? QStringLiteral("  ▴") : QStringLiteral("  ▾")));
    m_conversationList->setVisible(m_state.conversationOpen);
    QLayout *rows = m_conversationList->layout();
    // Rows are built only once, the first time the list is open; later refreshes keep them. While
    // the list is closed, nothing is built.
    if (rows->count() > 0 || !m_state.conversationOpen)
        return;
    const QLocale locale;
    for (const QJsonObject &item : m_state.conversation) {
        // The current message is skipped, so a conversation of n messages shows n−1 rows.
        if (item.value(QStringLiteral("current")).toBool())
            continue;
        const QString who = rowSender(item.value(QStringLiteral("from")).toString());
        const QString when = rowDate(item.value(QStringLiteral("date")).toString(), locale);
        const QString preview = item.value(QStringLiteral("preview")).toString();
        auto *row = new QPushButton(m_conversationList);
        row->setObjectName(QStringLiteral("conversationRow"));
        row->setFlat(true);
        // The button text cuts the preview to 160 characters; the accessible name keeps it whole.
        row->setText(who + QStringLiteral("  ·  ") + when + QLatin1Char('\n') + preview.left(160));
        row->setAccessibleName(who + QStringLiteral(", ") + when + QStringLiteral(", ") + preview);
        QFont f = row->font();
        // Unseen messages are drawn in DemiBold; seen ones use normal weight.
        f.setWeight(item.value(QStringLiteral("seen")).toBool() ? QFont::Normal : QFont::DemiBold);
        row->setFont(f);
        // item is captured by value, so each row keeps its own record after the loop ends.
        connect(row, &QPushButton::clicked, this, [this, item] { openConversationItem(item); });
        rows->addWidget(row);
    }
}

void MessageScreen::refreshAttachments()
{
    const QJsonArray records = m_state.message->value(QStringLiteral("attachments")).toArray();
    // Visibility is set before the cache check, so it follows the current record even when the
    // chips are kept.
    m_attachmentStrip->setVisible(!records.isEmpty());
    // The compact JSON of the attachment array is a cache key: chips are rebuilt only when the
    // records change.
    const QString key = QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact));
    if (key == m_attachmentsShown)
        return;
    m_attachmentsShown = key;
    // The static_cast relies on build() having given the strip a QHBoxLayout.
    auto *chips = static_cast<QHBoxLayout *>(m_attachmentStrip->layout());
    clearLayout(chips);
    for (const QJsonValue &v : records) {
        const QJsonObject record = v.toObject();
        const QString label
            = AttachmentOpen::chipLabel(record.value(QStringLiteral("filename")).toString());
        auto *chip = new QWidget(m_attachmentStrip);
        chip->setObjectName(QStringLiteral("attachmentChip"));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto *open = new QPushButton(label, chip);
        open->setObjectName(QStringLiteral("attachmentOpen"));
        open->setAccessibleName(label);
        // The API is checked on each click, not when the chip is built.
        connect(open, &QPushButton::clicked, this, [this, record] {
            if (m_api)
                (void)AttachmentOpen::open(m_port, m_api, m_in.item.folder(), m_in.item.id(),
                                           record);
        });
        row->addWidget(open);
        // The accessible name combines the save text with the file's label. setToolTip then sets
        // the visible tooltip to the short save text alone.
        auto *save = iconButton(QStringLiteral("⬇"),
                                m_l.t(QStringLiteral("att_save")) + QStringLiteral(": ") + label,
                                QStringLiteral("attachmentSave"), chip);
        save->setToolTip(m_l.t(QStringLiteral("att_save")));
        // A one-item array saves just this attachment through the same saver that saveAll uses.
        connect(save, &QToolButton::clicked, this, [this, record] {
            if (m_api)
                (void)AttachmentSaver::save(m_port,
                                            AttRef::ofMessage(m_api, m_in.item.folder(),
                                                              m_in.item.id(), QJsonArray{record}));
        });
        row->addWidget(save);
        chips->addWidget(chip);
    }
    // The save-all button appears only with two or more attachments; a single file has its own
    // save button.
    if (records.size() > 1) {
        auto *all = new QPushButton(QStringLiteral("⬇ ") + m_l.t(QStringLiteral("att_save_all")),
                                    m_attachmentStrip);
        all->setObjectName(QStringLiteral("attachmentSaveAll"));
        all->setAccessibleName(m_l.t(QStringLiteral("att_save_all")));
        connect(all, &QPushButton::clicked, this, &MessageScreen::saveAll);
        chips->addWidget(all);
    }
    // The trailing stretch keeps the chips packed to the left.
    chips->addStretch();
}
