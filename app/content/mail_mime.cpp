/*
 * Builds an outgoing message as MIME bytes with GMime. buildMailMime first reads every attachment
 * through filePart, which throws MailMimeError before any message object exists. It then sets the
 * addresses, a Q-encoded Subject, the local date, a Message-ID from the sender's domain and the
 * extra headers. The body is either plain text or plain text plus HTML in multipart/alternative;
 * it stands alone, or comes first in multipart/mixed ahead of the files. The whole tree is
 * re-encoded for 7-bit transport and written with CR LF line ends. GPtr holds GObject references
 * so that each one is released on every exit, including a throw.
 */
#include "content/mail_mime.h"

#include "content/mail_address.h"
#include "content/mime_message.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace {

// Deleter for GPtr: drops one GObject reference and ignores a null pointer.
template<typename T> struct Unref
{
    void operator()(T *p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template<typename T> using GPtr = std::unique_ptr<T, Unref<T>>;

// Every name, address, header value and file name passes through here before it reaches GMime.
QByteArray utf8Line(const QString &text)
{
    return MailAddresses::oneLine(text).toUtf8();
}

// The text after the last slash or backslash of a path.
QString fileName(const QString &path)
{
    // The larger of the two indexes is taken. With no separator it is -1, so cut + 1 is 0 and the
    // whole path is kept. Example: "C:\docs/a.pdf" gives cut 7 and the name "a.pdf".
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

// Text as RFC 2047 Q encoded words, none longer than 66 characters, split between whole
// characters; plain ASCII text without "=?" stays as it is.
QByteArray qEncoded(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // Only bytes from 0x20 to 0x7e count as plain. A tab, a control byte or any byte above 0x7e
    // forces encoding, and so does "=?".
    const bool plain
        = std::all_of(utf8.cbegin(), utf8.cend(), [](char c) { return c >= 0x20 && c < 0x7f; })
        && !utf8.contains("=?");
    if (plain)
        return utf8;
    static const QByteArray head = "=?UTF-8?Q?";
    // Room for "Subject: " in front of the first word keeps every line within 78 characters.
    const qsizetype room = 75 - 9 - head.size() - 2;
    QByteArrayList words;
    QByteArray word;
    const auto flush = [&] {
        if (!word.isEmpty())
            words << head + word + "?=";
        word.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate is taken together with the unit after it, so a four-byte UTF-8
        // character is never split between two words.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size();
        const QByteArray bytes = text.mid(i, pair ? 2 : 1).toUtf8();
        if (pair)
            ++i;
        QByteArray encoded;
        for (char c : bytes) {
            const auto u = static_cast<unsigned char>(c);
            // A space becomes '_'. Letters, digits and "!*+-/" stay as they are. Every other byte
            // becomes '=' plus two upper-case hex digits, e.g. '?' becomes "=3F" and '=' becomes
            // "=3D".
            if (c == ' ')
                encoded += '_';
            else if (std::isalnum(u) || QByteArray("!*+-/").contains(c))
                encoded += c;
            else
                encoded += '=' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        }
        // The word is closed before a character that would push it past 54 bytes, so words break
        // only between whole characters.
        if (word.size() + encoded.size() > room)
            flush();
        word += encoded;
    }
    flush();
    // The words are separated by a space, which decoders drop between adjacent encoded words.
    return words.join(' ');
}

void addAddresses(InternetAddressList *list, const QList<Addr> &addresses)
{
    for (const Addr &a : addresses) {
        // Each mailbox gets a UTF-8 name and address, with its charset set to utf-8. The list
        // keeps its own reference, so the local one is dropped right after adding.
        InternetAddress *mailbox = internet_address_mailbox_new(utf8Line(a.name).constData(),
                                                                utf8Line(a.email).constData());
        internet_address_set_charset(mailbox, "utf-8");
        internet_address_list_add(list, mailbox);
        g_object_unref(mailbox);
    }
}

GMimePart *textPart(const char *subtype, const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // CR LF and lone CR are first turned into LF, then every LF into CR LF. Example: "a\r\nb\rc"
    // becomes "a\r\nb\r\nc".
    bytes.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
    // The UTF-8 bytes go in as they are: GMime's own text setter would re-encode text that
    // fits Latin-1 and label it so.
    GMimePart *part = GMIME_PART(g_mime_text_part_new_with_subtype(subtype));
    // The stream and wrapper references held here are released at scope end; the part keeps the
    // content it was given.
    GPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    GPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    g_mime_text_part_set_charset(GMIME_TEXT_PART(part), "utf-8");
    return part;
}

GMimeObject *bodyPart(const MailBody &body)
{
    if (!body.isHtml())
        return GMIME_OBJECT(textPart("plain", body.text));
    // Plain text comes first and HTML second inside multipart/alternative, the usual order from
    // simplest to richest.
    GMimeMultipart *alternative = g_mime_multipart_new_with_subtype("alternative");
    GMimePart *plain = textPart("plain", body.text);
    GMimePart *html = textPart("html", body.html);
    g_mime_multipart_add(alternative, GMIME_OBJECT(plain));
    g_mime_multipart_add(alternative, GMIME_OBJECT(html));
    // The multipart now holds its own references to both parts, so the local ones are dropped.
    g_object_unref(plain);
    g_object_unref(html);
    return GMIME_OBJECT(alternative);
}

GMimePart *filePart(const QString &path)
{
    QFile file(path);
    // A failure to open or to read throws with the path, so the caller learns which file failed
    // and no message is built.
    if (!file.open(QIODevice::ReadOnly))
        throw MailMimeError(path);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError)
        throw MailMimeError(path);
    const QFileInfo info(path);
    const QByteArray type = attachmentType(path);
    // attachmentType always returns "type/subtype", so the slash splits it into the two arguments.
    const qsizetype slash = type.indexOf('/');
    GMimePart *part
        = g_mime_part_new_with_type(type.left(slash).constData(), type.mid(slash + 1).constData());
    GPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    GPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    // Base64 is forced for every attachment, whatever its type.
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);

    const QByteArray name = utf8Line(fileName(path));
    GMimeContentDisposition *disposition = g_mime_content_disposition_new();
    g_mime_content_disposition_set_disposition(disposition, GMIME_DISPOSITION_ATTACHMENT);
    g_mime_object_set_content_disposition(GMIME_OBJECT(part), disposition);
    g_object_unref(disposition);
    g_mime_part_set_filename(part, name.constData()); // also the Content-Type name
    GMimeContentDisposition *attached = g_mime_object_get_content_disposition(GMIME_OBJECT(part));
    // The disposition is fetched from the part again because the local reference was dropped. Size
    // is the count of bytes read; modification-date is added in RFC 2822 form only when the file's
    // time is known.
    g_mime_content_disposition_set_parameter(attached, "size",
                                             QByteArray::number(bytes.size()).constData());
    const QDateTime modified = info.lastModified();
    if (modified.isValid())
        g_mime_content_disposition_set_parameter(
            attached, "modification-date",
            modified.toString(Qt::RFC2822Date).toLatin1().constData());
    return part;
}

} // namespace

// Looks up the lower-cased text after the last dot, taken from the part after the last backslash.
// No dot, or an extension not in the table, gives application/octet-stream. Example:
// "C:\x\Report.PDF" gives "pdf" and so application/pdf.
QByteArray attachmentType(const QString &path)
{
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("txt"), "text/plain"},
        {QStringLiteral("html"), "text/html"},
        {QStringLiteral("vcf"), "text/vcard"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("pdf"), "application/pdf"},
        {QStringLiteral("doc"),
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {QStringLiteral("docx"),
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {QStringLiteral("ppt"),
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {QStringLiteral("pptx"),
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {QStringLiteral("xls"),
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {QStringLiteral("xlsx"),
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {QStringLiteral("mp3"), "audio/mp3"},
        {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("zip"), "application/zip"},
    };
    const QString last = path.mid(path.lastIndexOf(u'\\') + 1);
    const qsizetype dot = last.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : last.mid(dot + 1).toLower();
    return types.value(extension, "application/octet-stream");
}

QByteArray buildMailMime(const OutgoingMail &mail)
{
    MimeLib::ensure();
    // Files first: nothing is built for a message that cannot go out whole.
    std::vector<GPtr<GMimePart>> files;
    for (const QString &path : mail.attachments)
        files.emplace_back(filePart(path));

    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    addAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_FROM), {mail.from});
    addAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), mail.to);
    if (!mail.cc.isEmpty())
        addAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), mail.cc);
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "Subject",
                             qEncoded(MailAddresses::oneLine(mail.subject)).constData(), nullptr);
    GDateTime *now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    const QString address = mail.from.email;
    // The domain is the text after the last '@'. With no '@' it is the whole address, and an empty
    // result falls back to "localhost".
    const QByteArray domain = utf8Line(address.mid(address.lastIndexOf(u'@') + 1));
    char *id
        = g_mime_utils_generate_message_id(domain.isEmpty() ? "localhost" : domain.constData());
    g_mime_message_set_message_id(message.get(), id);
    g_free(id);
    for (const auto &[name, value] : mail.headers) {
        QByteArray safeName;
        // Header names keep only bytes 0x21 to 0x7e other than ':'. Example: "X Tag:" becomes
        // "XTag". A name left empty is skipped.
        for (char c : name) {
            if (c > 0x20 && c < 0x7f && c != ':')
                safeName += c;
        }
        if (!safeName.isEmpty())
            g_mime_object_set_header(GMIME_OBJECT(message.get()), safeName.constData(),
                                     utf8Line(value).constData(), "utf-8");
    }

    GPtr<GMimeObject> body(bodyPart(mail.body));
    // Without attachments the body is the message's only part; otherwise it comes first in
    // multipart/mixed, followed by the files in the order given.
    if (files.empty()) {
        g_mime_message_set_mime_part(message.get(), body.get());
    } else {
        GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), body.get());
        for (const auto &file : files)
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(file.get()));
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }
    // Text goes as quoted-printable or base64, whichever suits it: the message then passes
    // servers without 8BITMIME untouched.
    g_mime_object_encode(GMIME_OBJECT(message.get()), GMIME_ENCODING_CONSTRAINT_7BIT);

    GMimeFormatOptions *options = g_mime_format_options_clone(nullptr);
    // CR LF line ends for transport. Parameters such as a non-ASCII file name are written in RFC
    // 2231 form.
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options, out.get());
    g_mime_format_options_free(options);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // The byte array belongs to the memory stream, so it is copied into the QByteArray before out
    // releases the stream.
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}
