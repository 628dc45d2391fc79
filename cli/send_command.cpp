/*
 * Builds a SendRequest from the send command's options and hands it to Api::send. Options are
 * taken in pairs from the front, except the lone --draft flag. A repeated option overwrites the
 * earlier one, except --attach, which adds a file each time. After parsing, --to is required
 * unless drafting, --subject is always required, and exactly one body file must be named.
 */
#include "send_command.h"

#include "content/mail_html.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/send_request.h"

#include <QFile>
#include <QRegularExpression>

namespace Cli {

namespace {

ApiError usage(const QString &message)
{
    return ApiError(message, QStringLiteral("usage"));
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ApiError(QStringLiteral("Cannot read ") + path, QStringLiteral("bad_file"));
    return QString::fromUtf8(file.readAll());
}

} // namespace

QCoro::Task<QJsonObject> sendMessage(Api &api, QStringList args)
{
    SendRequest r;
    QString textFile;
    QString htmlFile;
    bool subjectGiven = false;
    while (!args.isEmpty()) {
        const QString name = args.takeFirst();
        if (name == QLatin1String("--draft")) {
            r.action = QStringLiteral("draft");
            continue;
        }
        // An option at the end with nothing after it is refused.
        if (args.isEmpty())
            throw usage(name + QStringLiteral(" needs a value"));
        const QString value = args.takeFirst();
        if (name == QLatin1String("--to"))
            r.to = value;
        else if (name == QLatin1String("--cc"))
            r.cc = value;
        else if (name == QLatin1String("--subject")) {
            r.subject = value;
            subjectGiven = true;
        } else if (name == QLatin1String("--text"))
            textFile = value;
        else if (name == QLatin1String("--html"))
            htmlFile = value;
        else if (name == QLatin1String("--attach"))
            r.attachments << value;
        else
            throw usage(QStringLiteral("Unknown option ") + name);
    }
    if (r.action != QLatin1String("draft") && r.to.trimmed().isEmpty())
        throw usage(QStringLiteral("--to is needed"));
    if (!subjectGiven)
        throw usage(QStringLiteral("--subject is needed"));
    // Naming both files, or neither, is refused.
    if (textFile.isEmpty() == htmlFile.isEmpty())
        throw usage(QStringLiteral("Give one of --text FILE and --html FILE"));
    if (!textFile.isEmpty()) {
        r.bodyText = readText(textFile);
    } else {
        const QString html = readText(htmlFile);
        // Compiled once and reused; it matches "<html" followed by a space or ">", in any case.
        static const QRegularExpression whole(QStringLiteral("<html[\\s>]"),
                                              QRegularExpression::CaseInsensitiveOption);
        // A fragment such as "<p>Hi</p>" is wrapped as a full document, while text containing
        // "<HTML lang=en>" is kept as it is.
        r.bodyHtml = whole.match(html).hasMatch() ? html : MailText::wrapHtmlDocument(html);
        // The plain-text part is always made from the HTML as read, not from the wrapped document.
        r.bodyText = MailText::htmlToText(html);
    }
    co_return co_await api.send(r);
}

} // namespace Cli
