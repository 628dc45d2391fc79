#pragma once

#include <QString>

// The two bodies of an outgoing message. The HTML one, when present, is a whole document.
struct MailBody
{
    QString text;
    QString html;

    bool isHtml() const { return !html.trimmed().isEmpty(); }
};
