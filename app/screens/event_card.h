#pragma once

#include "content/mail_event.h"

#include <QFrame>

// One event found in a message: an icon (a ticket for a booking), when it is, and what and
// where. Clicking it or its add button asks for the event sheet.
class EventCard : public QFrame
{
    Q_OBJECT
public:
    explicit EventCard(MailEvent event, QWidget *parent = nullptr);
    const MailEvent &event() const { return m_event; }

Q_SIGNALS:
    void addRequested(const MailEvent &event);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    MailEvent m_event;
};
