#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class QTcpSocket;

// The loopback end of a browser sign-in: listens on 127.0.0.1, takes the first GET of "/" with
// a query as the redirect the browser was sent to, answers it with a page that says the tab
// may be closed, and stops listening. Anything else (a favicon, an empty speculative
// connection) is answered 404 or left alone. Ends without an address when cancelled or when
// the wait runs out; the port is free again as soon as it has ended.
class RedirectListener : public QObject
{
    Q_OBJECT
public:
    explicit RedirectListener(std::chrono::milliseconds wait);
    ~RedirectListener() override;

    // Starts listening on the port; false (with the reason in `error`) when it is taken.
    bool listen(quint16 port, QString *error);
    // Ends the wait without an address.
    void cancel();

    bool done() const { return m_done; }
    // The address the browser was redirected to; none when cancelled or timed out.
    const std::optional<QUrl> &redirect() const { return m_redirect; }

Q_SIGNALS:
    void finished();

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void finish(std::optional<QUrl> redirect);

    QTcpServer m_server;
    QTimer m_timer;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    quint16 m_port = 0;
    bool m_done = false;
    std::optional<QUrl> m_redirect;
};
