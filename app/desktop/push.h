#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// The application's notification hub: a notification that was clicked asks the mailbox to open
// what it points at (`opened`); new mail may have arrived (`received`). A click that comes while
// no mailbox listens is kept, the newest only, for the mailbox that starts next.
class Push : public QObject
{
    Q_OBJECT
public:
    using Payload = QHash<QString, QString>;

    static Push &instance();

    void emitOpened(const Payload &payload);
    void emitReceived() { Q_EMIT received(); }
    // The kept payload, once; none when there is none.
    std::optional<Payload> takePending();
    // The unread total, shown in the tray's tooltip.
    void setBadge(int unread);

Q_SIGNALS:
    void opened(const Push::Payload &payload);
    void received();

private:
    using QObject::QObject;
    std::optional<Payload> m_pending;
};
