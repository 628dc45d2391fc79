/*
 * Builds the argument list of one IMAP command, piece by piece. Atoms are checked byte by byte and
 * throw on failure, strings become quoted text or fall back to literals, and literals are kept raw
 * with a flag so the sender can frame them. summary() renders the pieces for logs.
 */
#include "net/imap_command.h"

#include "net/imap_value.h"

namespace Imap {

Command &Command::atom(const QByteArray &text)
{
    if (text.isEmpty())
        throw std::invalid_argument("empty atom");
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '{' || c == '"')
            throw std::invalid_argument("not an atom: " + text.left(40).toStdString());
    }
    m_pieces << Piece{text, false};
    return *this;
}

Command &Command::string(const QByteArray &bytes)
{
    // No IMAP string may carry NUL (RFC 3501 section 4.3); CR and LF go only inside literals.
    if (bytes.contains('\0'))
        throw std::invalid_argument("a string argument holds NUL");
    // Printable strings of 1024 bytes or more also go as literals.
    bool quotable = bytes.size() < 1024;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f) {
            quotable = false;
            break;
        }
    }
    if (!quotable)
        return literal(bytes);
    QByteArray quoted = bytes;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    m_pieces << Piece{'"' + quoted + '"', false};
    return *this;
}

Command &Command::literal(const QByteArray &bytes)
{
    m_pieces << Piece{bytes, true};
    return *this;
}

QByteArray Command::summary() const
{
    // The first piece, the command name set by the constructor, always exists.
    if (m_secret)
        return m_pieces.first().bytes + " …";
    QByteArray out;
    for (const Piece &p : m_pieces) {
        if (!out.isEmpty())
            out += ' ';
        // A literal shows only its length: 5 bytes give {5}.
        out += p.isLiteral ? "{" + QByteArray::number(p.bytes.size()) + "}" : p.bytes;
    }
    return out;
}

} // namespace Imap
