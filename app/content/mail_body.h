#pragma once

#include <QString>

// The two bodies of an outgoing message. The HTML body, when present, is a whole document made
// by MailText::wrapHtmlDocument.
struct MailBody
{
    QString text;
    QString html;

    bool isHtml() const { return !html.trimmed().isEmpty(); }
};
