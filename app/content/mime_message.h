#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// GMime's types, declared here so that users of the wrapper need not include GLib.
typedef struct _GMimeMessage GMimeMessage;

namespace MimeLib {
// Initialises GMime once per process; every entry point that uses the library calls it.
void ensure();
} // namespace MimeLib

// A parsed message, held by GMime. Copies share the same parsed message.
class MimeMessage
{
public:
    MimeMessage(); // null
    // Never throws. Bytes that do not parse give a message without headers or parts.
    static MimeMessage parse(const QByteArray &bytes);
    bool isNull() const { return !m_message; }

    // Top-level header values as they stand in the message: unfolded and trimmed, but still
    // RFC 2047-encoded. Names compare case-insensitively.
    QByteArray header(const char *name) const; // empty when absent
    QList<QByteArray> headers(const char *name) const;
    bool hasHeader(const char *name) const;

    // The transfer-decoded bytes and media type ("image/png") of the leaf part whose Content-ID,
    // without its angle brackets, equals cid exactly.
    struct Part
    {
        QByteArray mediaType;
        QByteArray bytes;
    };
    std::optional<Part> partByContentId(const QString &cid) const;

    GMimeMessage *gmime() const { return m_message.get(); }

private:
    explicit MimeMessage(GMimeMessage *message);
    std::shared_ptr<GMimeMessage> m_message;
};
