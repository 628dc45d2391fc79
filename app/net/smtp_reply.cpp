#include "net/smtp_reply.h"

#include <QStringList>

namespace Smtp {

QString Reply::text() const
{
    QStringList out;
    for (const QByteArray &l : lines)
        out << QString::fromUtf8(l);
    return out.join(QLatin1Char(' '));
}

Error::Error(Kind kind_, const QString &message_, int code_)
    : std::runtime_error(message_.toStdString()), kind(kind_), message(message_), code(code_)
{}

std::optional<Reply> ReplyReader::next()
{
    Reply reply;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', pos);
        if (lf < 0) {
            if (m_buffer.size() - pos > 64 * 1024)
                throw Error(Error::Kind::Protocol, QStringLiteral("reply line too long"));
            return std::nullopt;
        }
        QByteArray line = m_buffer.mid(pos, lf - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = lf + 1;
        bool ok = line.size() >= 3;
        const int code = ok ? line.left(3).toInt(&ok) : 0;
        if (!ok || code < 200 || code > 599
            || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            throw Error(
                Error::Kind::Protocol,
                QStringLiteral("not an SMTP reply: %1").arg(QString::fromUtf8(line.left(80))));
        if (reply.code && code != reply.code)
            throw Error(Error::Kind::Protocol,
                        QStringLiteral("reply codes differ within one reply"));
        reply.code = code;
        reply.lines << line.mid(4);
        if (line.size() == 3 || line[3] == ' ') {
            m_buffer.remove(0, pos);
            return reply;
        }
    }
}

} // namespace Smtp
