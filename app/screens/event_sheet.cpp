/*
 * Builds and drives a form that edits one MailEvent before it goes to a calendar. m_event is the
 * working copy: the pickers and the assistant write into it and call refresh(), which copies it
 * and the busy flags into the widgets. Title, place and notes are read back from their editors
 * only by takeFields() at save time. fill() replaces the event with the first one the service
 * finds; save() either writes an iCalendar file for the device or posts the event as JSON.
 * showEventSheet() hosts the sheet in a picker and resolves true once saved() fires.
 */
#include "screens/event_sheet.h"

#include "content/attachment_port.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/date_skeleton.h"
#include "core/l10n.h"
#include "core/private_files.h"
#include "core/safe_file.h"
#include "desktop/picker_dialog.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// An indeterminate busy bar (range 0 to 0), hidden until refresh() shows it for the matching flag.
QProgressBar *ring(QWidget *parent, const QString &name)
{
    auto *r = new QProgressBar(parent);
    r->setRange(0, 0);
    r->setTextVisible(false);
    r->setMaximumWidth(48);
    r->setAccessibleName(name);
    r->hide();
    return r;
}

// Date and time buttons take strong focus so the keyboard can reach them as well as the mouse.
QPushButton *chip(const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(objectName);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// JSON body for /events/extract: the message's folder and id plus the interface language.
QJsonObject extractBody(const QString &folder, const QString &id, const QString &lang)
{
    QJsonObject body;
    body.insert(QStringLiteral("folder"), folder);
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("lang"), lang);
    return body;
}

} // namespace

std::pair<QDate, QDate> EventSheet::dateRange(const QDate &today)
{
    // One year back and three years ahead: from 365 days before `today` to 1095 days after it,
    // both ends offered.
    return {today.addDays(-365), today.addDays(1095)};
}

EventSheet::EventSheet(std::shared_ptr<Api> api, MailEvent event, QString folder, QString id,
                       std::shared_ptr<AttachmentPort> port, QWidget *parent)
    : QWidget(parent),
      m_api(std::move(api)),
      m_event(std::move(event)),
      m_folder(std::move(folder)),
      m_id(std::move(id)),
      m_port(std::move(port))
{
    const L l = L::system();
    setObjectName(QStringLiteral("eventSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 8);
    column->setSpacing(8);

    // The assistant reads the message on the service; a mailbox this device serves has none.
    auto *aiRow = new QHBoxLayout;
    m_ai = new QPushButton(l.t(QStringLiteral("event_ai")), this);
    m_ai->setObjectName(QStringLiteral("eventAi"));
    m_ai->setAccessibleName(l.t(QStringLiteral("event_ai")));
    // Shown only with a non-local service and a message to read. fill() also checks isHidden(), so
    // calling it while the button is hidden does nothing.
    m_ai->setVisible(m_api && !m_api->isLocal() && !m_folder.isEmpty() && !m_id.isEmpty());
    // The task is discarded; fill() itself refuses a second run while one is going.
    connect(m_ai, &QPushButton::clicked, this, [this] { (void)fill(); });
    m_aiRing = ring(this, l.t(QStringLiteral("loading")));
    aiRow->addWidget(m_ai);
    aiRow->addWidget(m_aiRing);
    aiRow->addStretch();
    column->addLayout(aiRow);

    m_found = new QLabel(this);
    m_found->setObjectName(QStringLiteral("eventFound"));
    m_found->setTextFormat(Qt::PlainText);
    m_found->setWordWrap(true);
    m_found->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_found);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("eventTitle"));
    m_title->setAccessibleName(l.t(QStringLiteral("event_title")));
    form->addRow(l.t(QStringLiteral("event_title")), m_title);
    m_allDay = new QCheckBox(l.t(QStringLiteral("event_all_day")), this);
    m_allDay->setObjectName(QStringLiteral("eventAllDay"));
    connect(m_allDay, &QCheckBox::toggled, this, [this](bool on) {
        // refresh() sets the box from m_event.allDay, which fires toggled again; this check stops
        // that echo from looping.
        if (on == m_event.allDay)
            return;
        m_event.setAllDay(on);
        refresh();
    });
    form->addRow(QString(), m_allDay);
    // Builds the start or end row and stores its two chips in the matching members that refresh()
    // and the pickers use.
    const auto timeRow = [&](bool start) {
        const QString label
            = l.t(start ? QStringLiteral("event_starts") : QStringLiteral("event_ends"));
        auto *row = new QHBoxLayout;
        QPushButton *date
            = chip(start ? QStringLiteral("eventStartDate") : QStringLiteral("eventEndDate"), this);
        QPushButton *time
            = chip(start ? QStringLiteral("eventStartTime") : QStringLiteral("eventEndTime"), this);
        connect(date, &QPushButton::clicked, this, [this, start] { (void)pickDate(start); });
        connect(time, &QPushButton::clicked, this, [this, start] { (void)pickTime(start); });
        row->addWidget(date);
        row->addWidget(time);
        row->addStretch();
        form->addRow(label, row);
        (start ? m_startDate : m_endDate) = date;
        (start ? m_startTime : m_endTime) = time;
    };
    timeRow(true);
    timeRow(false);
    m_place = new QLineEdit(this);
    m_place->setObjectName(QStringLiteral("eventPlace"));
    m_place->setAccessibleName(l.t(QStringLiteral("event_place")));
    form->addRow(l.t(QStringLiteral("event_place")), m_place);
    m_notes = new QPlainTextEdit(this);
    m_notes->setObjectName(QStringLiteral("eventNotes"));
    m_notes->setAccessibleName(l.t(QStringLiteral("event_notes")));
    m_notes->setTabChangesFocus(true);
    // One to four lines.
    const int line = m_notes->fontMetrics().lineSpacing();
    m_notes->setMinimumHeight(line + 12);
    m_notes->setMaximumHeight(4 * line + 12);
    form->addRow(l.t(QStringLiteral("event_notes")), m_notes);
    column->addLayout(form);

    auto *where = new QButtonGroup(this);
    m_mail = new QRadioButton(l.t(QStringLiteral("event_to_mail")), this);
    m_mail->setObjectName(QStringLiteral("eventToMail"));
    // Saving to the mail calendar is the default, and the button group keeps the two choices
    // exclusive.
    m_mail->setChecked(true);
    m_phone = new QRadioButton(l.t(QStringLiteral("event_to_pc")), this);
    m_phone->setObjectName(QStringLiteral("eventToPhone"));
    where->addButton(m_mail);
    where->addButton(m_phone);
    auto *whereRow = new QHBoxLayout;
    whereRow->addWidget(m_mail);
    whereRow->addWidget(m_phone);
    whereRow->addStretch();
    column->addLayout(whereRow);
    m_hint = new QLabel(l.t(QStringLiteral("event_mail_hint")), this);
    m_hint->setObjectName(QStringLiteral("eventMailHint"));
    m_hint->setWordWrap(true);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_hint);
    // Only m_mail is watched: toggling either radio flips it, and refresh() shows the hint only
    // for the mail choice.
    connect(m_mail, &QRadioButton::toggled, this, [this] { refresh(); });

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("eventError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    column->addWidget(m_error);

    auto *saveRow = new QHBoxLayout;
    saveRow->addStretch();
    m_saveRing = ring(this, l.t(QStringLiteral("loading")));
    saveRow->addWidget(m_saveRing);
    m_save = new QPushButton(l.t(QStringLiteral("add_calendar")), this);
    m_save->setObjectName(QStringLiteral("eventSave"));
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] { (void)save(); });
    saveRow->addWidget(m_save);
    column->addLayout(saveRow);

    // The editors are filled once here and refresh() never rewrites them, so typing survives every
    // later refresh.
    m_title->setText(m_event.title);
    m_place->setText(m_event.location);
    m_notes->setPlainText(m_event.notes);
    refresh();
    m_title->setFocus();
}

bool EventSheet::toMail() const
{
    return m_mail->isChecked();
}

void EventSheet::refresh()
{
    const L l = L::system();
    const QLocale locale(l.language()); // dates in the language of the texts
    // The assistant is disabled during either request, while saving is disabled only during a
    // save.
    m_ai->setEnabled(!m_saving && !m_filling);
    m_aiRing->setVisible(m_filling);
    m_found->setVisible(!m_event.text.trimmed().isEmpty());
    // The found text is wrapped in guillemets and hidden when it is only whitespace.
    m_found->setText(QStringLiteral("«") + m_event.text.trimmed() + QStringLiteral("»"));
    m_allDay->setChecked(m_event.allDay);
    // The end row is shown from endOrDefault() rather than from m_event.end directly.
    const QDateTime end = m_event.endOrDefault();
    const auto show
        = [&](QPushButton *date, QPushButton *time, const QDateTime &at, const QString &what) {
              date->setText(formatSkeleton(at.date(), Skeleton::yMMMEd, locale));
              date->setAccessibleName(what + QStringLiteral(": ") + date->text());
              time->setText(formatSkeleton(at.time(), Skeleton::Hm, locale));
              time->setAccessibleName(what + QStringLiteral(": ") + time->text());
              // All-day events hide both time chips but keep the dates.
              time->setVisible(!m_event.allDay);
          };
    show(m_startDate, m_startTime, m_event.start, l.t(QStringLiteral("event_starts")));
    show(m_endDate, m_endTime, end, l.t(QStringLiteral("event_ends")));
    m_hint->setVisible(m_mail->isChecked());
    // The error line shows only while it holds text; failed() sets that text and fill() or save()
    // clear it.
    m_error->setVisible(!m_error->text().isEmpty());
    m_save->setEnabled(!m_saving);
    m_saveRing->setVisible(m_saving);
}

void EventSheet::takeFields()
{
    // Trimmed so that a title made only of spaces counts as empty in save().
    m_event.title = m_title->text().trimmed();
    m_event.location = m_place->text().trimmed();
    m_event.notes = m_notes->toPlainText().trimmed();
}

void EventSheet::failed(const QString &text)
{
    // Shows the error in the sheet and, when there is a port, as a notice too. It then refreshes
    // so the busy state and the error line update.
    m_error->setText(text);
    if (m_port)
        m_port->showNotice(text);
    refresh();
}

QCoro::Task<> EventSheet::pickDate(bool start)
{
    // The sheet may be destroyed while the picker is open, so members are touched after the await
    // only if it still exists.
    QPointer<EventSheet> self(this);
    const L l = L::system();
    const QDate shown = (start ? m_event.start : m_event.endOrDefault()).date();
    const auto [first, last] = dateRange(QDate::currentDate());
    const QString title
        = l.t(start ? QStringLiteral("event_starts") : QStringLiteral("event_ends"));
    QCoro::Task<QVariant> picking = showPicker(
        this,
        [shown, first = first, last = last, title](QWidget *parent, PickerDone done) -> QWidget * {
            auto *calendar = new QCalendarWidget(parent);
            calendar->setObjectName(QStringLiteral("eventDatePicker"));
            calendar->setAccessibleName(title);
            calendar->setMinimumDate(first);
            calendar->setMaximumDate(last);
            calendar->setSelectedDate(shown);
            calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
            // Both activation and a single click hand the date to `done`.
            QObject::connect(calendar, &QCalendarWidget::activated, calendar,
                             [done](QDate d) { done(d); });
            QObject::connect(calendar, &QCalendarWidget::clicked, calendar,
                             [done](QDate d) { done(d); });
            return calendar;
        },
        420, title);
    const QVariant chosen = co_await std::move(picking);
    // A destroyed sheet or an invalid result leaves the event as it was.
    if (!self || !chosen.isValid())
        co_return;
    const QDate date = chosen.toDate();
    // Only the date part changes. The start goes through moveStart(), while the end is assigned
    // directly.
    if (start) {
        QDateTime at = m_event.start;
        at.setDate(date);
        m_event.moveStart(at);
    } else {
        QDateTime at = m_event.endOrDefault();
        at.setDate(date);
        m_event.end = at;
    }
    refresh();
}

QCoro::Task<> EventSheet::pickTime(bool start)
{
    QPointer<EventSheet> self(this);
    const L l = L::system();
    const QTime shown = (start ? m_event.start : m_event.endOrDefault()).time();
    QCoro::Task<QVariant> picking = showPicker(
        this,
        [shown, l](QWidget *parent, PickerDone done) -> QWidget * {
            auto *page = new QWidget(parent);
            auto *row = new QHBoxLayout(page);
            row->setContentsMargins(20, 0, 20, 0);
            auto *time = new QTimeEdit(shown, page);
            time->setObjectName(QStringLiteral("eventTimePicker"));
            time->setAccessibleName(l.t(QStringLiteral("event_time_set")));
            time->setDisplayFormat(QStringLiteral("HH:mm"));
            auto *take = new QPushButton(l.t(QStringLiteral("event_time_set")), page);
            take->setObjectName(QStringLiteral("eventTimeTake"));
            take->setDefault(true);
            row->addWidget(time, 1);
            row->addWidget(take);
            // Only the take button resolves the picker with the edited time; changing the editor
            // alone does not.
            QObject::connect(take, &QPushButton::clicked, page,
                             [done, time] { done(time->time()); });
            time->setFocus();
            return page;
        },
        320, l.t(start ? QStringLiteral("event_starts") : QStringLiteral("event_ends")));
    const QVariant chosen = co_await std::move(picking);
    if (!self || !chosen.isValid())
        co_return;
    const QTime time = chosen.toTime();
    // Same split as in pickDate(), but only the time part changes.
    if (start) {
        QDateTime at = m_event.start;
        at.setTime(time);
        m_event.moveStart(at);
    } else {
        QDateTime at = m_event.endOrDefault();
        at.setTime(time);
        m_event.end = at;
    }
    refresh();
}

QCoro::Task<> EventSheet::fill()
{
    // Having no service, a run already going, a save in progress or a hidden assistant button each
    // end the call here without a request.
    if (!m_api || m_filling || m_saving || m_ai->isHidden())
        co_return;
    QPointer<EventSheet> self(this);
    const L l = L::system();
    // This local copy of the service pointer keeps the service alive across the await, even if the
    // sheet is destroyed meanwhile.
    const std::shared_ptr<Api> api = m_api;
    const QJsonObject body = extractBody(m_folder, m_id, l.language());
    m_filling = true;
    refresh();
    QJsonObject reply;
    std::exception_ptr failure;
    // The exception is stored rather than handled here because the sheet may be gone when the
    // request ends; it is reported only if the sheet still exists.
    try {
        reply = co_await api->post(QStringLiteral("/events/extract"), body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared before failed() or refresh() so that the assistant button is enabled again.
    m_filling = false;
    if (failure) {
        failed(errorMessage(failure));
        co_return;
    }
    const QList<MailEvent> found = MailEvent::listFrom(reply.value(QStringLiteral("events")));
    if (found.isEmpty()) {
        failed(l.t(QStringLiteral("event_ai_none")));
        co_return;
    }
    // Replaces the whole working event, including picker edits, with the first event found, then
    // rewrites the editors from it.
    m_event = found.constFirst();
    m_title->setText(m_event.title);
    m_place->setText(m_event.location);
    m_notes->setPlainText(m_event.notes);
    m_error->clear();
    refresh();
}

QCoro::Task<> EventSheet::save()
{
    // A second save while one is running is ignored.
    if (m_saving)
        co_return;
    QPointer<EventSheet> self(this);
    const L l = L::system();
    // Editor texts are copied into m_event first, so both the title check and the saved event use
    // the trimmed values.
    takeFields();
    if (m_event.title.isEmpty()) {
        failed(l.t(QStringLiteral("event_no_title")));
        co_return;
    }
    m_error->clear();
    if (!toMail()) {
        // The device's calendar application opens the file from the user's own folder.
        const QString folder = PrivateFiles::userFolder();
        // A missing user folder and a failed write both give an empty path, which is reported with
        // the generic error.
        const QString path = folder.isEmpty()
            ? QString()
            : SafeFile::writeNew(folder, QStringLiteral("event.ics"),
                                 m_event.toIcs(QDateTime::currentDateTime()));
        if (path.isEmpty()) {
            failed(l.t(QStringLiteral("error")));
            co_return;
        }
        if (m_port)
            m_port->openFile(path, QStringLiteral("text/calendar"));
        // The file route emits saved() as soon as the file is handed to the port, with no request
        // and no busy state.
        Q_EMIT saved();
        co_return;
    }
    // Without a service, the mail route returns silently and shows no error.
    if (!m_api)
        co_return;
    const std::shared_ptr<Api> api = m_api;
    // These copies outlive the sheet, so the success notice can still be shown if the sheet closed
    // during the request.
    const std::shared_ptr<AttachmentPort> port = m_port;
    const QJsonObject body = m_event.toJson();
    m_saving = true;
    refresh();
    std::exception_ptr failure;
    try {
        co_await api->post(QStringLiteral("/calendar/events"), body);
    } catch (...) {
        failure = std::current_exception();
    }
    // The sheet is gone: success is reported through the port copy and no member is touched.
    if (!self) {
        if (!failure && port)
            port->showNotice(l.t(QStringLiteral("event_saved")));
        co_return;
    }
    // Cleared before failed() so that the save button comes back for another try.
    m_saving = false;
    if (failure) {
        failed(errorMessage(failure));
        co_return;
    }
    refresh();
    if (port)
        port->showNotice(l.t(QStringLiteral("event_saved")));
    Q_EMIT saved();
}

QCoro::Task<bool> showEventSheet(QWidget *context, std::shared_ptr<Api> api, MailEvent event,
                                 QString folder, QString id, std::shared_ptr<AttachmentPort> port)
{
    const L l = L::system();
    QCoro::Task<QVariant> showing = showPicker(
        context,
        [&](QWidget *parent, PickerDone done) -> QWidget * {
            auto *sheet = new EventSheet(api, event, folder, id, port, parent);
            QObject::connect(sheet, &EventSheet::saved, sheet, [done] { done(true); });
            return sheet;
        },
        520, l.t(QStringLiteral("event_new")));
    const QVariant result = co_await std::move(showing);
    // Any result that is not a valid true value gives false.
    co_return result.isValid() && result.toBool();
}
