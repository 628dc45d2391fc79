#pragma once

// The reference of the page benchmarks: a minimal IMAP client that shares no code with the
// client's own protocol layer. It writes each command as one line and reads until the tagged
// answer, stepping over literals, without parsing anything. Blocking: it is a yardstick, not a
// part of the program.

#include <QByteArray>
#include <QSslSocket>

#include <stdexcept>

class RawImap
{
public:
    // Connects with implicit TLS, reads the greeting and signs in.
    void open(const QString &host, quint16 port, const QByteArray &user, const QByteArray &password)
    {
        m_socket.connectToHostEncrypted(host, port);
        if (!m_socket.waitForEncrypted(10000))
            throw std::runtime_error("raw client: no TLS");
        line(); // the greeting
        run("LOGIN \"" + user + "\" \"" + password + "\"");
    }

    // Sends one command and reads its answer whole; the bytes read.
    QByteArray run(const QByteArray &command)
    {
        const QByteArray tag = "r" + QByteArray::number(++m_tags);
        m_socket.write(tag + ' ' + command + "\r\n");
        QByteArray all;
        for (;;) {
            const QByteArray l = line();
            all += l;
            // A literal: "{n}" at the end of the line, its bytes after it.
            if (l.endsWith("}\r\n")) {
                const qsizetype open = l.lastIndexOf('{');
                const qsizetype n = l.mid(open + 1, l.size() - open - 4).toLongLong();
                all += bytes(n);
                continue;
            }
            if (l.startsWith(tag + ' ')) {
                if (!l.startsWith(tag + " OK"))
                    throw std::runtime_error("raw client: refused: " + l.toStdString());
                return all;
            }
        }
    }

    void close()
    {
        run("LOGOUT");
        m_socket.disconnectFromHost();
    }

private:
    QByteArray line()
    {
        for (;;) {
            const qsizetype lf = m_buffer.indexOf('\n', m_at);
            if (lf >= 0) {
                const QByteArray out = m_buffer.mid(m_at, lf + 1 - m_at);
                m_at = lf + 1;
                return out;
            }
            more();
        }
    }
    QByteArray bytes(qsizetype n)
    {
        while (m_buffer.size() - m_at < n)
            more();
        const QByteArray out = m_buffer.mid(m_at, n);
        m_at += n;
        return out;
    }
    void more()
    {
        if (m_at > 0) {
            m_buffer.remove(0, m_at);
            m_at = 0;
        }
        if (!m_socket.bytesAvailable() && !m_socket.waitForReadyRead(30000))
            throw std::runtime_error("raw client: no answer");
        m_buffer += m_socket.readAll();
    }

    QSslSocket m_socket;
    QByteArray m_buffer;
    qsizetype m_at = 0;
    int m_tags = 0;
};
