/*
 * Collects reply lines from the buffered bytes into whole SMTP replies and checks their form and
 * size. feed appends bytes, and next consumes them one reply at a time. m_scanned marks where the
 * next unread line starts, and m_partial keeps the lines of the reply being read. A finished reply
 * is cut from the buffer, so offsets from the buffer's start count bytes of the current reply.
 */
#include "net/smtp_reply.h"

#include <QStringList>

#include <utility>

namespace Smtp {

QString Reply::text() const
{
    QStringList out;
    for (const QByteArray &l : lines)
        out << QString::fromUtf8(l);
    return out.join(QLatin1Char(' '));
}

Error::Error(Kind kind_, const QString &message_, int code_)
    : Net::TransportError(kind_, message_), code(code_)
{}

void ReplyReader::clear()
{
    m_buffer.clear();
    m_partial = Reply();
    m_scanned = 0;
}

std::optional<Reply> ReplyReader::next()
{
    const auto tooLong = [this] {
        return Error(
            Error::Kind::Protocol,
            QStringLiteral("reply line longer than the limit of %1 bytes").arg(m_caps.lineBytes));
    };
    const auto tooLarge = [this] {
        return Error(
            Error::Kind::Protocol,
            QStringLiteral("reply larger than the limit of %1 bytes").arg(m_caps.replyBytes));
    };
    // Lines already read whole are not scanned again: a reply of many lines that comes in
    // small pieces costs its length, not its length times its pieces.
    for (;;) {
        // Without a line end yet, the unfinished line and the whole buffer are still checked
        // against the caps, so an endless line fails early.
        const qsizetype lf = m_buffer.indexOf('\n', m_scanned);
        if (lf < 0) {
            if (m_buffer.size() - m_scanned > m_caps.lineBytes)
                throw tooLong();
            if (m_buffer.size() > m_caps.replyBytes)
                throw tooLarge();
            return std::nullopt;
        }
        if (lf - m_scanned > m_caps.lineBytes)
            throw tooLong();
        // lf + 1 is the size of the current reply so far, line ends included, because earlier
        // replies were removed from the buffer.
        if (lf + 1 > m_caps.replyBytes)
            throw tooLarge();
        QByteArray line = m_buffer.mid(m_scanned, lf - m_scanned);
        if (line.endsWith('\r'))
            line.chop(1);
        m_scanned = lf + 1;
        bool ok = line.size() >= 3;
        const int code = ok ? line.left(3).toInt(&ok) : 0;
        // A code must be three digits from 200 to 599, followed by nothing, a space or a hyphen; a
        // 1xx line or "25X" is refused.
        if (!ok || code < 200 || code > 599
            || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            throw Error(
                Error::Kind::Protocol,
                QStringLiteral("not an SMTP reply: %1").arg(QString::fromUtf8(line.left(80))));
        if (m_partial.code && code != m_partial.code)
            throw Error(Error::Kind::Protocol,
                        QStringLiteral("reply codes differ within one reply"));
        m_partial.code = code;
        m_partial.lines << line.mid(4);
        // A space or a bare code ends the reply. For "250-a\r\n250 b\r\n", the first line stores
        // "a" and continues, and the second returns lines "a" and "b".
        if (line.size() == 3 || line[3] == ' ') {
            m_buffer.remove(0, m_scanned);
            m_scanned = 0;
            return std::exchange(m_partial, Reply());
        }
    }
}

} // namespace Smtp
