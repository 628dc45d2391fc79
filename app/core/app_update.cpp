/*
 * Tracks whether a newer build is published by fetching a JSON document every kPeriodSeconds
 * (21600 s, six hours) and reading the record under this platform's name. check() drops every
 * failure without changing state. A parsed record goes through apply(), which sets available when
 * the record is newer than the installed numbered build. It sets offer when the record is also
 * newer than the build stored under kSkipKey. changed fires on every apply and offerChanged only
 * when the offer differs.
 */
#include "core/app_update.h"

#include "core/http.h"
#include "core/platform_info.h"
#include "core/prefs.h"

#include <QJsonDocument>
#include <QNetworkRequest>

#ifndef TERVAN_BUILD_NUMBER
#define TERVAN_BUILD_NUMBER 0
#endif

namespace {

// Accepts the build as a JSON number or as a numeric string with spaces trimmed, so " 13 " gives
// 13. Anything else, an absent key included, gives 0, and 0 is never newer than an installed
// build.
int recordBuild(const QJsonObject &record)
{
    const QJsonValue v = record.value(QStringLiteral("build"));
    if (v.isDouble())
        return v.toInt();
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok);
        return ok ? n : 0;
    }
    return 0;
}

} // namespace

AppUpdate &AppUpdate::instance()
{
    static AppUpdate update;
    return update;
}

AppUpdate::AppUpdate(QObject *parent)
    : QObject(parent),
      m_version(QString::fromLatin1(PlatformInfo::kAppVersion)),
      m_build(builtNumber())
{
    m_timer.setInterval(std::chrono::seconds(kPeriodSeconds));
    connect(&m_timer, &QTimer::timeout, this, [this] { (void)check(); });
}

int AppUpdate::builtNumber()
{
    return TERVAN_BUILD_NUMBER;
}

void AppUpdate::setInstalled(const QString &version, int build)
{
    // An empty version falls back to the compiled-in one, and the build is taken as given, 0
    // included.
    m_version = version.isEmpty() ? QString::fromLatin1(PlatformInfo::kAppVersion) : version;
    m_build = build;
}

QString AppUpdate::label() const
{
    // Builds below 1, such as development builds, show the bare version.
    return m_build < 1 ? m_version : m_version + QStringLiteral(" (%1)").arg(m_build);
}

QString AppUpdate::recordLabel(const QJsonObject &record)
{
    return record.value(QStringLiteral("version")).toString()
        + QStringLiteral(" (%1)").arg(recordBuild(record));
}

QUrl AppUpdate::documentUrl()
{
    return QUrl(PlatformInfo::serviceEndpoint() + QStringLiteral("/app/version.json"));
}

std::optional<QUrl> AppUpdate::downloadUrl(const QJsonObject &record)
{
    const QUrl url(record.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

void AppUpdate::init()
{
    (void)check();
    if (!m_timer.isActive())
        m_timer.start();
}

QCoro::Task<> AppUpdate::check()
{
    QNetworkRequest request(documentUrl());
    request.setRawHeader("User-Agent", PlatformInfo::userAgent().toLatin1());
    // Redirects are followed only within the same origin as the document.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    Http::Response response;
    try {
        response = co_await Http::send(request, "GET", {}, checkLimit);
    } catch (...) {
        co_return;
    }
    if (response.status != 200 || !response.complete)
        co_return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        co_return;
    // Each platform reads its own record.
    const QJsonValue mine = doc.object().value(PlatformInfo::platformName());
    if (!mine.isObject())
        co_return;
    apply(mine.toObject());
}

void AppUpdate::apply(const QJsonObject &record)
{
    const int newest = recordBuild(record);
    // An installed build of 0 never sees anything as newer. Example: installed 12, published 13,
    // skipped 13 gives available set and offer empty.
    const bool newer = m_build >= 1 && m_build < newest;
    const int skipped = Prefs::instance().value(QString::fromLatin1(kSkipKey), 0).toInt();
    m_available.reset();
    if (newer)
        m_available = record;
    std::optional<QJsonObject> offer;
    if (newer && skipped < newest)
        offer = record;
    // Two empty optionals compare equal, so repeated checks that find the same record do not emit
    // offerChanged again.
    const bool offerMoved = offer != m_offer;
    m_offer = offer;
    Q_EMIT changed();
    if (offerMoved)
        Q_EMIT offerChanged();
}

void AppUpdate::skip()
{
    if (m_offer) {
        const int build = recordBuild(*m_offer);
        // A record without a positive build leaves the stored skip as it was, but the banner is
        // still hidden.
        if (build > 0)
            Prefs::instance().setValue(QString::fromLatin1(kSkipKey), build);
    }
    m_offer.reset();
    Q_EMIT offerChanged();
}
