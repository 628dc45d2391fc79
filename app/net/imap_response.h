#pragma once

#include "net/imap_value.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Imap {

// One complete server response (RFC 3501 section 7), literals included.
struct Response
{
    enum class Kind { Tagged, Untagged, Continuation };

    Kind kind = Kind::Untagged;
    QByteArray tag; // tagged responses only

    // Status responses (OK, NO, BAD, PREAUTH, BYE; section 7.1): the status in upper case, the
    // response code in brackets with its arguments, and the text. Empty status: a data response.
    QByteArray status;
    QByteArray code;
    QList<Value> codeArgs;
    QString text;

    // Data responses: "* 5 EXISTS" has number 5 and name "EXISTS"; "* LIST (…) "/" x" has the
    // name "LIST" and the values after it.
    std::optional<quint64> number;
    QByteArray name;
    QList<Value> data;

    bool isStatus() const { return !status.isEmpty(); }
    // A FETCH response's item by name ("UID", "BODYSTRUCTURE", "BODY[1]<0>"), wherever the
    // server put it; null when absent.
    const Value *fetchItem(const char *name) const;
    bool isOk() const { return status == "OK"; }
};

// One response, its line and its literals together: the largest message that big providers
// accept is 150 MB, and a whole message comes as one literal in one response; room above that.
inline constexpr qsizetype kMaxResponseBytes = qsizetype(256) << 20;
// One line of a response without its literals: a UID SEARCH of a million messages is about
// 8 MB on one line.
inline constexpr qsizetype kMaxLineBytes = qsizetype(16) << 20;

// Parses one whole response (as the reader cut it out, final CR LF included or not).
// Throws ProtocolError.
Response parseResponse(QByteArrayView bytes);

// Cuts the incoming byte stream into whole responses. It keeps its own buffer, so that a line
// or a literal split across reads is put together again.
class ResponseReader
{
public:
    // maxResponse bounds one whole response (its line and its literals), maxLine each line.
    explicit ResponseReader(qsizetype maxResponse = kMaxResponseBytes,
                            qsizetype maxLine = kMaxLineBytes);

    void feed(const QByteArray &bytes);
    // The next whole response, or none while more bytes are needed. Throws ProtocolError: the
    // connection is then of no further use.
    std::optional<Response> next();
    // Forgets everything buffered (what a server sent before a TLS handshake must not be read).
    void clear();
    bool hasPartial() const { return m_start < m_buffer.size(); }
    // The size in bytes of the response that next() returned last.
    qsizetype lastLength() const { return m_lastLength; }

private:
    // The length of the first whole response in the buffer, when it is complete.
    std::optional<qsizetype> completeLength();

    // Bytes before m_start are read already: responses are parsed where they lie, and the
    // buffer is compacted only now and then, not moved down after every response.
    QByteArray m_buffer;
    qsizetype m_start = 0;
    qsizetype m_maxResponse;
    qsizetype m_maxLine;
    qsizetype m_scanned = 0; // where the first response's scan goes on, from m_start
    qsizetype m_lastLength = 0;
};

} // namespace Imap
