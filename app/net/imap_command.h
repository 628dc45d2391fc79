#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Imap {

// The words of one command line, built so that no outside text can end the line or add a
// command: atoms are checked, strings are quoted or sent as literals (RFC 3501 section 4.3).
class Command
{
public:
    explicit Command(const char *name) { m_pieces << Piece{QByteArray(name), false}; }

    // A keyword or number of our own ("UID", "FETCH", "1:*", "(FLAGS)"); throws on bytes that
    // an atom may not hold.
    Command &atom(const QByteArray &text);
    // Outside text: quoted when that is safe, else a literal.
    Command &string(const QString &text) { return string(text.toUtf8()); }
    Command &string(const QByteArray &bytes);
    // Always a literal (message bytes for APPEND).
    Command &literal(const QByteArray &bytes);

    struct Piece
    {
        QByteArray bytes;
        bool isLiteral = false;
    };
    const QList<Piece> &pieces() const { return m_pieces; }
    // The whole command without literals' content, for logs (never with secrets: see `secret`).
    QByteArray summary() const;
    // Marks the command as holding a secret (LOGIN, AUTHENTICATE), so that no log shows it.
    Command &secret()
    {
        m_secret = true;
        return *this;
    }
    bool isSecret() const { return m_secret; }

private:
    QList<Piece> m_pieces;
    bool m_secret = false;
};

} // namespace Imap
