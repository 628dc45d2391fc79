/*
 * Shows a calendar invitation from a message as a card: status line, date badge, summary, time,
 * place and attendees, a "your day" block, the three answer buttons and a button that hands the
 * event to the device's calendar. refresh recolours the card from Theme and m_invite, and
 * refreshDay rebuilds the day rows from m_day. loadDay fetches /calendar/day the first time the
 * card is shown. answer posts the reply and updates m_invite. addToPhone downloads the .ics file,
 * checks it and opens it through AttachmentPort. Each coroutine holds its own copies of m_api and
 * m_port plus a QPointer to the card, and touches no member once the card is gone.
 */
#include "screens/invitation_card.h"

#include "content/attachment_port.h"
#include "content/mail_event.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/date_skeleton.h"
#include "core/l10n.h"
#include "core/private_files.h"
#include "core/safe_file.h"
#include "screens/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Word-wrapped plain-text label with the given pixel size; bold means DemiBold.
QLabel *plain(const QString &text, const QString &objectName, QWidget *parent, int px = 13,
              bool bold = false)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(objectName);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    l->setFont(f);
    return l;
}

// The colour of a status line: red, green, amber, red, or the ordinary text.
QString statusColor(const QString &status, const ColorScheme &c)
{
    // Both cancelled and declined use the scheme's error colour. Accepted and tentative take a
    // fixed colour chosen by c.dark. Any other status uses onSurfaceVariant.
    if (status == QLatin1String("cancelled") || status == QLatin1String("declined"))
        return c.error.name();
    if (status == QLatin1String("accepted"))
        return c.dark ? QStringLiteral("#81c995") : QStringLiteral("#1e8e3e");
    if (status == QLatin1String("tentative"))
        return c.dark ? QStringLiteral("#fdd663") : QStringLiteral("#b06000");
    return c.onSurfaceVariant.name();
}

// RSVP request body: a single "answer" field holding the status value.
QJsonObject rsvpBody(const QString &answer)
{
    QJsonObject body;
    body.insert(QStringLiteral("answer"), answer);
    return body;
}

} // namespace

InvitationCard::InvitationCard(std::shared_ptr<Api> api, QString folder, QString id,
                               QJsonObject invite, std::shared_ptr<AttachmentPort> port,
                               QWidget *parent)
    : QFrame(parent),
      m_api(std::move(api)),
      m_folder(std::move(folder)),
      m_id(std::move(id)),
      m_invite(std::move(invite)),
      m_port(std::move(port))
{
    const L l = L::system();
    const QLocale locale(l.language()); // dates in the language of the texts
    setObjectName(QStringLiteral("invitationCard"));
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    m_status = plain(QString(), QStringLiteral("invitationStatus"), this, 13, true);
    column->addWidget(m_status);

    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    // The badge appears only when the start time parses; without one there is no badge and the day
    // heading is empty.
    const std::optional<QDateTime> start
        = eventTime(m_invite.value(QStringLiteral("start")).toString());
    if (start) {
        auto *badge = new QLabel(this);
        badge->setObjectName(QStringLiteral("invitationBadge"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setTextFormat(Qt::RichText);
        badge->setFixedSize(56, 56);
        // The weekday abbreviation is HTML-escaped because the badge is rich text; the day of the
        // month is plain digits.
        badge->setText(
            QStringLiteral("<div style='font-size:11px'>%1</div>"
                           "<div style='font-size:22px;font-weight:600'>%2</div>")
                .arg(
                    locale.toString(start->date(), QStringLiteral("ddd")).toUpper().toHtmlEscaped(),
                    QString::number(start->date().day())));
        // Screen readers get the full date in place of the two badge lines.
        badge->setAccessibleName(formatSkeleton(start->date(), Skeleton::yMMMEd, locale));
        top->addWidget(badge, 0, Qt::AlignTop);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString summary = m_invite.value(QStringLiteral("summary")).toString();
    texts->addWidget(plain(summary, QStringLiteral("invitationSummary"), this, 15, true));
    texts->addWidget(
        plain(Invitation::timeLine(m_invite, locale), QStringLiteral("invitationTime"), this));
    const QString location = m_invite.value(QStringLiteral("location")).toString();
    if (!location.isEmpty())
        texts->addWidget(plain(location, QStringLiteral("invitationPlace"), this));
    const QString people = Invitation::attendees(m_invite, m_api ? m_api->email : QString(), l);
    if (!people.isEmpty()) {
        QLabel *who = plain(people, QStringLiteral("invitationAttendees"), this, 12);
        // Caps the label at two line heights, so a longer attendee list is clipped.
        who->setMaximumHeight(2 * who->fontMetrics().lineSpacing() + 2); // two lines at most
        who->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(who);
    }
    top->addLayout(texts, 1);
    column->addLayout(top);

    // The user's day: heading and verdict, then one row per other event.
    m_dayBlock = new QWidget(this);
    m_dayBlock->setObjectName(QStringLiteral("yourDay"));
    auto *dayColumn = new QVBoxLayout(m_dayBlock);
    dayColumn->setContentsMargins(0, 4, 0, 0);
    dayColumn->setSpacing(2);
    auto *dayHead = new QHBoxLayout;
    m_dayHeading = plain(
        start ? l.t(QStringLiteral("your_day"),
                    {{QStringLiteral("d"), formatSkeleton(start->date(), Skeleton::MMMMd, locale)}})
              : QString(),
        QStringLiteral("yourDayHeading"), m_dayBlock, 12, true);
    m_dayVerdict = plain(QString(), QStringLiteral("yourDayVerdict"), m_dayBlock, 12, true);
    m_dayVerdict->setAlignment(Qt::AlignRight);
    dayHead->addWidget(m_dayHeading, 1);
    dayHead->addWidget(m_dayVerdict);
    dayColumn->addLayout(dayHead);
    m_dayRows = new QVBoxLayout;
    m_dayRows->setSpacing(0);
    dayColumn->addLayout(m_dayRows);
    // Hidden until refreshDay finds the day available.
    m_dayBlock->hide();
    column->addWidget(m_dayBlock);

    auto *buttons = new QHBoxLayout;
    m_answers = new QWidget(this);
    auto *answerRow = new QHBoxLayout(m_answers);
    answerRow->setContentsMargins(0, 0, 0, 0);
    // Each pair is the status value that is sent and compared with my status, then the text key of
    // its button.
    const std::pair<const char *, const char *> answers[]
        = {{"accepted", "inv_accept"}, {"tentative", "inv_tentative"}, {"declined", "inv_decline"}};
    for (const auto &[value, key] : answers) {
        auto *b = new QPushButton(l.t(QString::fromLatin1(key)), m_answers);
        b->setObjectName(QStringLiteral("invitation_") + QString::fromLatin1(value));
        b->setCheckable(true);
        const QString answerValue = QString::fromLatin1(value);
        // The task is discarded; answer itself ignores presses while a reply is pending.
        connect(b, &QPushButton::clicked, this, [this, answerValue] { (void)answer(answerValue); });
        answerRow->addWidget(b);
        // Kept so that refresh can check and enable each button by its value.
        m_answerButtons.append({answerValue, b});
    }
    buttons->addWidget(m_answers);
    buttons->addStretch();
    auto *phone = new QPushButton(l.t(QStringLiteral("add_calendar_phone")), this);
    phone->setObjectName(QStringLiteral("invitationToPhone"));
    connect(phone, &QPushButton::clicked, this, [this] { (void)addToPhone(); });
    buttons->addWidget(phone);
    column->addLayout(buttons);
    // Colours are baked into style sheets, so a theme change redoes both the card and the day
    // rows.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        refresh();
        refreshDay();
    });
    refresh();
}

void InvitationCard::refresh()
{
    const L l = L::system();
    const ColorScheme &c = Theme::instance().scheme();
    // The whole style sheet is rebuilt from the current scheme on each refresh.
    setStyleSheet(QStringLiteral("#invitationCard { background: %1; border-radius: 10px; }"
                                 " #invitationCard QLabel { color: %2; }"
                                 " #invitationBadge { background: %3; color: %4;"
                                 " border-radius: 8px; }"
                                 " #invitationCard QPushButton:checked { background: %5;"
                                 " color: %6; border-radius: 14px; padding: 4px 12px; }")
                      .arg(c.surfaceContainerHigh.name(), c.onSurface.name(),
                           c.primaryContainer.name(), c.onPrimaryContainer.name(), c.primary.name(),
                           c.onPrimary.name()));
    const QString status = Invitation::status(m_invite);
    m_status->setText(l.t(Invitation::statusKey(status)));
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(statusColor(status, c)));
    // The answer buttons show only when canAnswer allows it; the phone button always shows.
    m_answers->setVisible(Invitation::canAnswer(m_invite));
    for (const auto &[value, button] : m_answerButtons) {
        // The current answer is highlighted.
        button->setChecked(value == status);
        // All answers are disabled while one is being sent.
        button->setEnabled(!m_answering);
    }
}

void InvitationCard::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // The day is loaded at most once, on first show, and only for invitations that have a day
    // block.
    if (m_dayStarted || !Invitation::hasDayBlock(m_invite))
        return;
    m_dayStarted = true;
    (void)loadDay();
}

QCoro::Task<> InvitationCard::loadDay()
{
    const std::optional<QDateTime> start
        = eventTime(m_invite.value(QStringLiteral("start")).toString());
    if (!m_api || !start)
        co_return;
    QPointer<InvitationCard> self(this);
    const std::shared_ptr<Api> api = m_api;
    const Api::Query query = Invitation::dayQuery(*start);
    QJsonObject record;
    try {
        record = co_await api->get(QStringLiteral("/calendar/day"), query);
    } catch (...) {
        record = QJsonObject(); // a failure counts as not available
    }
    // The card may have been destroyed during the request; if so, none of its members are touched.
    if (!self)
        co_return;
    // dayClashes decides from the invite and the record whether the day is available, the verdict
    // key and the rows.
    m_day = Invitation::dayClashes(m_invite, record, L::system(), QLocale(L::system().language()));
    m_dayLoaded = true;
    refreshDay();
}

void InvitationCard::refreshDay()
{
    const L l = L::system();
    const ColorScheme &c = Theme::instance().scheme();
    m_dayBlock->setVisible(m_day.available);
    // takeAt(0) until it returns null empties the layout, deleting each row's label and its layout
    // item.
    while (QLayoutItem *item = m_dayRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // When not available, the block stays hidden with no rows.
    if (!m_day.available)
        return;
    m_dayVerdict->setText(l.t(m_day.verdictKey));
    // Only the "day_busy" verdict is coloured red; any other verdict clears the style.
    m_dayVerdict->setStyleSheet(m_day.verdictKey == QLatin1String("day_busy")
                                    ? QStringLiteral("color: %1;").arg(c.error.name())
                                    : QString());
    for (const Invitation::DayRow &row : m_day.rows) {
        // Row text: a warning sign first for a clash, then the time span, two spaces and the
        // summary.
        QLabel *line
            = plain((row.clash ? QStringLiteral("⚠ ") : QString()) + row.span + QStringLiteral("  ")
                        + row.summary,
                    row.clash ? QStringLiteral("yourDayClash") : QStringLiteral("yourDayRow"),
                    m_dayBlock, 12);
        if (row.clash)
            line->setStyleSheet(QStringLiteral("color: %1;").arg(c.error.name()));
        m_dayRows->addWidget(line);
    }
}

QCoro::Task<> InvitationCard::answer(QString answer)
{
    // Ignored without an Api, while another answer is pending, or when the invitation cannot be
    // answered.
    if (!m_api || m_answering || !Invitation::canAnswer(m_invite))
        co_return;
    QPointer<InvitationCard> self(this);
    const L l = L::system();
    const std::shared_ptr<Api> api = m_api;
    const std::shared_ptr<AttachmentPort> port = m_port;
    const QString path
        = QStringLiteral("/messages/") + m_folder + u'/' + m_id + QStringLiteral("/rsvp");
    const QJsonObject body = rsvpBody(answer);
    // Set before the request, and refresh disables the buttons.
    m_answering = true;
    refresh();
    QJsonObject reply;
    // The exception is kept so that the notice is shown only after checking that the card still
    // exists.
    std::exception_ptr failure;
    try {
        reply = co_await api->post(path, body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared in both cases. On failure m_invite is unchanged, so refresh restores the earlier
    // checked button.
    m_answering = false;
    if (failure) {
        refresh();
        if (port)
            port->showNotice(errorMessage(failure));
        co_return;
    }
    // On success my_status becomes the answer, so refresh checks its button, and inviteChanged
    // passes on the updated invite.
    m_invite.insert(QStringLiteral("my_status"), answer);
    refresh();
    Q_EMIT inviteChanged(m_invite);
    const bool declined = answer == QLatin1String("declined");
    // When the reply says the calendar was updated, the notice says saved or removed, and the day
    // is loaded again so the block reflects the change.
    if (reply.value(QStringLiteral("calendar")).toBool()) {
        if (port)
            port->showNotice(l.t(declined ? QStringLiteral("rsvp_sent_removed")
                                          : QStringLiteral("rsvp_sent_saved")));
        if (Invitation::hasDayBlock(m_invite))
            co_await loadDay();
        co_return;
    }
    if (!port)
        co_return;
    // Without a calendar update, a decline gets a plain notice, while any other answer offers to
    // add the event to the calendar.
    if (declined) {
        port->showNotice(l.t(QStringLiteral("rsvp_sent")));
        co_return;
    }
    // Stays until dismissed or used.
    QPointer<InvitationCard> card(this);
    // The action holds a QPointer, so using it after the card is gone does nothing.
    port->showResult(l.t(QStringLiteral("rsvp_sent")), l.t(QStringLiteral("add_calendar")), [card] {
        if (card)
            (void)card->addToPhone();
    });
}

QCoro::Task<> InvitationCard::addToPhone()
{
    if (!m_api)
        co_return;
    QPointer<InvitationCard> self(this);
    const L l = L::system();
    const std::shared_ptr<Api> api = m_api;
    const std::shared_ptr<AttachmentPort> port = m_port;
    const QString id = m_id;
    const QString route
        = QStringLiteral("/messages/") + m_folder + u'/' + m_id + QStringLiteral("/invite.ics");
    // Stays empty unless the file is written. Each failure (the download, a non-calendar file, no
    // user folder, a failed write) ends in a single notice through errorMessage.
    QString path;
    try {
        const QByteArray bytes = co_await api->bytes(route);
        // Only what libical reads as a calendar is handed to the calendar application.
        if (!isCalendar(bytes))
            throw ApiError(l.t(QStringLiteral("inv_file_bad")));
        const QString folder = PrivateFiles::userFolder();
        // Without a user folder, path stays empty and the check below throws.
        if (!folder.isEmpty())
            path = SafeFile::writeNew(
                folder, QStringLiteral("invite_") + id + QStringLiteral(".ics"), bytes);
        if (path.isEmpty())
            throw ApiError(l.t(QStringLiteral("error")));
    } catch (...) {
        if (port)
            port->showNotice(errorMessage(std::current_exception()));
        co_return;
    }
    // The written file is opened with the calendar MIME type, leaving the choice of application to
    // the port.
    if (port)
        port->openFile(path, QStringLiteral("text/calendar"));
}
