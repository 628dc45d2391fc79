/*
 * Builds the JSON bodies for the two pairing requests, posts them through a throwaway Api client
 * and turns the replies into a Code or into a list of account clients. The id and secret that
 * start returns are what poll must send back. encodeQr and renderQr form a separate path:
 * libqrencode turns text into a module matrix, which is then painted into an image at a
 * whole-number scale.
 */
#include "core/pairing.h"

#include "core/api.h"
#include "core/api_error.h"
#include "core/models.h"
#include "core/platform_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>

#include <qrencode.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kPostLimit = 90s;

QJsonObject startBody(const QString &lang, const QString &email)
{
    QJsonObject body;
    body.insert(QStringLiteral("platform"), PlatformInfo::platformName());
    body.insert(QStringLiteral("device_name"), PlatformInfo::deviceName());
    body.insert(QStringLiteral("lang"), lang);
    body.insert(QStringLiteral("app_version"), QString::fromLatin1(PlatformInfo::kAppVersion));
    // Blank or whitespace-only input leaves "email" out of the body entirely rather than sending
    // an empty string.
    const QString address = email.trimmed().toLower();
    if (!address.isEmpty())
        body.insert(QStringLiteral("email"), address);
    return body;
}

QJsonObject pollBody(const QString &id, const QString &secret)
{
    QJsonObject body;
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("secret"), secret);
    return body;
}

// Through a blank client: no token, no account's caches touched.
QCoro::Task<QJsonObject> blankPost(QString path, QJsonObject body)
{
    const auto blank = std::make_shared<Api>();
    QNetworkRequest req = blank->request(Api::routeUrl(path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const Http::Response response = co_await Http::send(req, "POST", bytes, kPostLimit);
    co_return blank->decode(response);
}

QString text(const QJsonValue &v)
{
    // Lets an id or secret that arrives as a number still be read: 42 becomes "42"; a missing key
    // or a null gives "".
    return v.isString() ? v.toString() : jsonText(v);
}

QList<std::shared_ptr<Api>> clientsOf(const QJsonArray &accounts)
{
    QList<std::shared_ptr<Api>> clients;
    for (const QJsonValue &v : accounts) {
        const QJsonObject a = v.toObject();
        // The default applies only when "kind" is absent; a "kind" present as null reads as ""
        // through text().
        QString kind = QStringLiteral("dunmere");
        if (a.contains(QStringLiteral("kind")))
            kind = text(a.value(QStringLiteral("kind")));
        // Missing email, token or provider become ""; one client is made per array entry.
        clients << std::make_shared<Api>(text(a.value(QStringLiteral("email"))),
                                         text(a.value(QStringLiteral("token"))), kind,
                                         text(a.value(QStringLiteral("provider"))));
    }
    return clients;
}

} // namespace

namespace Pairing {

QCoro::Task<Code> start(QString lang, QString email)
{
    const QJsonObject body = startBody(lang, email);
    const QJsonObject reply = co_await blankPost(QStringLiteral("/pair/start"), body);
    Code code;
    code.id = text(reply.value(QStringLiteral("id")));
    code.secret = text(reply.value(QStringLiteral("secret")));
    code.url = text(reply.value(QStringLiteral("url")));
    // Only a numeric "expires_in" replaces the Code's default of 600 seconds; a missing or string
    // value keeps it.
    const QJsonValue expires = reply.value(QStringLiteral("expires_in"));
    if (expires.isDouble())
        code.expiresIn = expires.toInt();
    co_return code;
}

QCoro::Task<std::optional<QList<std::shared_ptr<Api>>>> poll(QString id, QString secret)
{
    const QJsonObject body = pollBody(id, secret);
    const QJsonObject reply = co_await blankPost(QStringLiteral("/pair/poll"), body);
    const QJsonValue accounts = reply.value(QStringLiteral("accounts"));
    // A reply without an "accounts" array counts as not approved yet, while an empty array yields
    // an empty list.
    if (!accounts.isArray())
        co_return std::nullopt;
    co_return clientsOf(accounts.toArray());
}

} // namespace Pairing

std::optional<QrMatrix> encodeQr(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that fits; the call returns null when
    // the text is too long or encoding fails.
    QRcode *code = QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return std::nullopt;
    QrMatrix m;
    m.width = code->width;
    m.dark.resize(code->width * code->width);
    for (int i = 0; i < m.dark.size(); ++i)
        m.dark[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return m;
}

QImage renderQr(const QrMatrix &matrix, int maxPixels)
{
    const int modules = matrix.width + 2 * kQrQuietZone;
    // A 25-module code plus the border makes 33 modules; with maxPixels 300 the scale is 9 and the
    // image 297 pixels square. With maxPixels below 33 the scale stays 1 and the image is 33
    // pixels.
    const int scale = std::max(1, maxPixels / std::max(1, modules));
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < matrix.width; ++y)
        for (int x = 0; x < matrix.width; ++x)
            if (matrix.at(x, y))
                p.fillRect((x + kQrQuietZone) * scale, (y + kQrQuietZone) * scale, scale, scale,
                           Qt::black);
    return image;
}
