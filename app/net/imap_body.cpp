/*
 * Turns parsed IMAP ENVELOPE and BODYSTRUCTURE values into Envelope and BodyPart trees, and
 * numbers each part as an IMAP section. BodyPart::fromValue picks the root number, and parse()
 * recurses with a depth limit, reading fields by position and then the trailing extension data
 * through readExtensions(). filename() and parameterPieces() put RFC 2231 parameter pieces back
 * together, and flatten() lists the tree self-first.
 */
#include "net/imap_body.h"

#include <QRegularExpression>

namespace Imap {

namespace {

// Each address is a list of name, route, mailbox and host; only positions 0, 2 and 3 are kept.
// Non-list values give an empty list.
QList<Address> addresses(const Value &v)
{
    QList<Address> out;
    if (!v.isList())
        return out;
    for (const Value &a : v.items) {
        if (!a.isList())
            continue;
        // A group start (mailbox and no host) or end (all NIL) is no address of its own.
        if (a.at(3).isNil())
            continue;
        out << Address{a.at(0).text(), a.at(2).text(), a.at(3).text()};
    }
    return out;
}

// Reads alternating name and value items. A trailing odd item is ignored, names are lower-cased,
// and a repeated name keeps the later value.
QMap<QByteArray, QByteArray> params(const Value &v)
{
    QMap<QByteArray, QByteArray> out;
    if (!v.isList())
        return out;
    for (qsizetype i = 0; i + 1 < v.items.size(); i += 2)
        out.insert(v.items.at(i).text().toLower(), v.items.at(i + 1).text());
    return out;
}

// Disposition, language and location: the extension data that every kind of part may end with.
void readExtensions(BodyPart &part, const Value &v, qsizetype from)
{
    const Value &disposition = v.at(from);
    if (disposition.isList()) {
        part.disposition = disposition.at(0).text().toLower();
        part.dispositionParams = params(disposition.at(1));
    }
    const Value &language = v.at(from + 1);
    // Language may arrive as one string or as a list of strings.
    if (language.isList()) {
        for (const Value &l : language.items)
            part.language << l.text();
    } else if (!language.isNil()) {
        part.language << language.text();
    }
    part.location = v.at(from + 2).text();
}

quint64 numberOr0(const Value &v)
{
    bool ok = false;
    // NIL, quoted strings and non-numeric atoms all give 0.
    const quint64 n = v.isAtom() ? v.bytes.toULongLong(&ok) : 0;
    return ok ? n : 0;
}

BodyPart parse(const Value &v, const QByteArray &id, int depth)
{
    // The depth limit bounds recursion on hostile or broken input and throws ProtocolError
    // instead.
    if (depth > 32)
        throw ProtocolError("body structure nested too deeply");
    if (!v.isList() || v.items.isEmpty())
        throw ProtocolError("a body structure must be a non-empty list");
    BodyPart part;
    part.partId = id;
    if (v.items.first().isList()) {
        // Multipart: the parts, then the subtype, then extension data.
        part.type = "multipart";
        qsizetype i = 0;
        for (; i < v.items.size() && v.items.at(i).isList(); ++i) {
            // Children of the root multipart get "1", "2" and so on; children of part "2" get
            // "2.1", "2.2".
            const QByteArray childId
                = id.isEmpty() ? QByteArray::number(i + 1) : id + '.' + QByteArray::number(i + 1);
            part.children << parse(v.items.at(i), childId, depth + 1);
        }
        // i now points at the first non-list item, the subtype. Parameters follow at i+1 and the
        // extension data from i+2.
        part.subtype = v.at(i).text().toLower();
        part.params = params(v.at(i + 1));
        readExtensions(part, v, i + 2);
        return part;
    }
    part.type = v.at(0).text().toLower();
    part.subtype = v.at(1).text().toLower();
    part.params = params(v.at(2));
    part.contentId = v.at(3).text();
    part.description = v.at(4).text();
    part.encoding = v.at(5).text().toLower();
    part.size = numberOr0(v.at(6));
    qsizetype next = 7;
    // Envelope, inner body and line count are read only when position 7 is a list. Otherwise the
    // part is handled as a basic part.
    if (part.type == "message" && part.subtype == "rfc822" && v.at(7).isList()) {
        part.envelope = std::make_shared<Envelope>(Envelope::fromValue(v.at(7)));
        // The inner body is parsed with the attachment's own number, so a multipart inner already
        // numbers its parts "2.1", "2.2" for attachment "2", and those are taken over as they are.
        // The inner multipart's own subtype and parameters are not kept.
        BodyPart inner = parse(v.at(8), id, depth + 1);
        // The parts of an attached message are numbered below the attachment's own number;
        // a single-part body is its ".1".
        if (inner.isMultipart()) {
            part.children = inner.children;
        } else {
            inner.partId = id + ".1";
            part.children << inner;
        }
        part.lines = numberOr0(v.at(9));
        next = 10;
    } else if (part.type == "text") {
        part.lines = numberOr0(v.at(7));
        next = 8;
    }
    // Extension data of a single part: MD5, then disposition, language, location.
    readExtensions(part, v, next + 1);
    return part;
}

// RFC 2231: name*0*=…; name*1*=… pieces joined in order; "name*" alone is one piece.
QByteArray joined(const QMap<QByteArray, QByteArray> &params, const QByteArray &name)
{
    // A plain value is preferred, then an extended "name*" value, then numbered pieces. Values are
    // returned as received, without charset or percent decoding.
    if (params.contains(name))
        return params.value(name);
    if (params.contains(name + '*'))
        return params.value(name + '*');
    return parameterPieces(params, name);
}

} // namespace

Envelope Envelope::fromValue(const Value &v)
{
    if (!v.isList())
        throw ProtocolError("an envelope must be a list");
    Envelope e;
    e.date = v.at(0).text();
    e.subject = v.at(1).text();
    e.from = addresses(v.at(2));
    e.sender = addresses(v.at(3));
    e.replyTo = addresses(v.at(4));
    e.to = addresses(v.at(5));
    e.cc = addresses(v.at(6));
    e.bcc = addresses(v.at(7));
    e.inReplyTo = v.at(8).text();
    e.messageId = v.at(9).text();
    return e;
}

BodyPart BodyPart::fromValue(const Value &v)
{
    // A message that is not multipart has its single part numbered "1" (section 6.4.5).
    const bool multipart = v.isList() && !v.items.isEmpty() && v.items.first().isList();
    // The root of a multipart has an empty number, so its children get top-level numbers.
    return parse(v, multipart ? QByteArray() : QByteArray("1"), 0);
}

QByteArray BodyPart::filename() const
{
    const QByteArray fromDisposition = joined(dispositionParams, "filename");
    // The disposition's filename is preferred; the content-type "name" is used only when the
    // filename is empty.
    return fromDisposition.isEmpty() ? joined(params, "name") : fromDisposition;
}

QList<const BodyPart *> BodyPart::flatten() const
{
    // Pre-order: this part comes first, then each child's subtree. The pointers refer into this
    // tree and are valid only while it lives unchanged.
    QList<const BodyPart *> out{this};
    for (const BodyPart &child : children)
        out << child.flatten();
    return out;
}

QByteArray parameterPieces(const QMap<QByteArray, QByteArray> &params, const QByteArray &name)
{
    QByteArray out;
    // Stops at the first missing index, so pieces *0, *1 and *3 join only *0 and *1. Each index
    // may be written "name*n" or "name*n*".
    for (int n = 0;; ++n) {
        const QByteArray base = name + '*' + QByteArray::number(n);
        if (params.contains(base))
            out += params.value(base);
        else if (params.contains(base + '*'))
            out += params.value(base + '*');
        else
            break;
    }
    return out;
}

} // namespace Imap
