#pragma once

#include <QJsonObject>
#include <QString>

// The whole HTML document that the message screen hands to the mail view: a strict policy that
// lets no script, plug-in, frame, form or remote load happen, the theme's colours and the
// reading styles around the content.

// The document's Content-Security-Policy: nothing by default; images only from data: and cid:
// addresses, plus http and https when remote content is allowed; inline styles; fonts and media
// from data: only; no form submission and no base address.
QString messageContentPolicy(bool allowRemote);

// `content` (HTML) inside the document.
QString messageDocument(const QString &content, bool dark, bool allowRemote = false);

// Plain text as HTML content: & < > " ' / as character references, inside a div that keeps
// the text's line breaks and runs of blanks.
QString preformattedText(const QString &text);

// The document of a message detail record: the translation's "body" while it is shown (as
// text), else "body_html" as received, else "body_text" (as text).
QString renderMessageDocument(const QJsonObject &record, const QJsonObject &translation,
                              bool showTranslation, bool dark, bool allowRemote);

// Whether the view may load remote images for this message: the user asked for them, the
// sender is known for images ("images_known" in the record), or the privacy setting for
// unknown senders is "show".
bool messageAllowsRemote(bool imagesAllowed, const QJsonObject &record,
                         const QString &unknownImages);
