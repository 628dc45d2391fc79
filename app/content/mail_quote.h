#pragma once

#include <QJsonObject>
#include <QString>

// The message that a reply or a forward quotes, and the blocks appended below the new text.
struct MailQuote
{
    bool forward = false; // a forward, else a reply
    QString when; // "dd.MM.yyyy HH:mm" local time, empty when the message had no usable date
    QString fromDisplay; // the sender's name, or the address when the name is empty
    QString from; // the "From" text as received
    QString to; // the "To" text as received
    QString subject;
    QString html; // the quoted HTML body, may be empty
    QString text; // the quoted plain-text body, may be empty

    // "when, sender:"
    QString replyHeader() const;
    // The quoted body (HTML, else the plain text) under an attribution, or under the forwarded
    // message's headers, after one empty line.
    QString htmlBlock() const;
    // The plain-text body quoted with "> " under the attribution, or under the forwarded
    // message's headers.
    QString plain() const;

    // The eight fields under their own names, for a compose window in another process.
    QJsonObject toJson() const;
    // Missing or mistyped keys give empty fields.
    static MailQuote fromJson(const QJsonObject &json);
};
