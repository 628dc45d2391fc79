#pragma once

#include "content/mail_event.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class Api;
class AttachmentPort;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

// The event sheet: title, all-day, start and end with date and time chips, place, notes, and
// where to save it: the mail calendar (the calendar route) or the device's calendar
// application (an iCalendar file). `folder` and `id` name the message the assistant may read
// to fill it; empty for none.
class EventSheet : public QWidget
{
    Q_OBJECT
public:
    EventSheet(std::shared_ptr<Api> api, MailEvent event, QString folder, QString id,
               std::shared_ptr<AttachmentPort> port, QWidget *parent = nullptr);

    const MailEvent &event() const { return m_event; }
    bool toMail() const;
    // The first and last day the date pickers offer, around `today`.
    static std::pair<QDate, QDate> dateRange(const QDate &today);

    // Saves as chosen; emits saved() when done, stays open with the error otherwise.
    QCoro::Task<> save();
    // Asks the assistant for the message's events and takes the first one.
    QCoro::Task<> fill();

Q_SIGNALS:
    void saved();

private:
    void refresh();
    void takeFields();
    void failed(const QString &text);
    QCoro::Task<> pickDate(bool start);
    QCoro::Task<> pickTime(bool start);

    std::shared_ptr<Api> m_api;
    MailEvent m_event;
    QString m_folder;
    QString m_id;
    std::shared_ptr<AttachmentPort> m_port;
    bool m_saving = false;
    bool m_filling = false;

    QPushButton *m_ai = nullptr;
    QProgressBar *m_aiRing = nullptr;
    QLabel *m_found = nullptr;
    QLineEdit *m_title = nullptr;
    QCheckBox *m_allDay = nullptr;
    QPushButton *m_startDate = nullptr;
    QPushButton *m_startTime = nullptr;
    QPushButton *m_endDate = nullptr;
    QPushButton *m_endTime = nullptr;
    QLineEdit *m_place = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QRadioButton *m_mail = nullptr;
    QRadioButton *m_phone = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
    QProgressBar *m_saveRing = nullptr;
};

// Opens the event sheet over the window of `context`; true once the event was saved.
QCoro::Task<bool> showEventSheet(QWidget *context, std::shared_ptr<Api> api, MailEvent event,
                                 QString folder, QString id, std::shared_ptr<AttachmentPort> port);
