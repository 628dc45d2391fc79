/*
 * Builds the off-the-record, memory-only web engine profile that all mail views share, with
 * scripts, storage, cookies, plugins and prefetching off. MailDocumentHandler answers requests for
 * the mail scheme from a map of in-memory documents. MailRequestFilter checks each request of a
 * page against the one document it currently shows and its images switch.
 */
#include "mail_view_profile.h"

#include <QBuffer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace MailViewProfile {

void registerScheme()
{
    // Only the first call registers the scheme; later calls return at once.
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme scheme(kScheme);
    // Path syntax: addresses have no host or port, matching the scheme:id/n document addresses the
    // host builds.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Neither local (no reach into file:) nor secure (remote images stay plain requests that
    // the filter decides on).
    scheme.setFlags({});
    QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile *create(QObject *parent)
{
    auto *profile = new QWebEngineProfile(parent); // no storage name: off the record
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    // The cookie filter answers false to every request, so no cookie is read or set.
    profile->cookieStore()->setCookieFilter(
        [](const QWebEngineCookieStore::FilterRequest &) { return false; });
    QWebEngineSettings *s = profile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // Loading a document does not move keyboard focus into the view.
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // The handler is a child of the profile, which is how the host finds it with findChild.
    profile->installUrlSchemeHandler(kScheme, new MailDocumentHandler(profile));
    return profile;
}

} // namespace MailViewProfile

void MailDocumentHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    // Lookup is by the exact URL. An unknown document, or any method other than GET, fails as not
    // found.
    const auto it = m_documents.constFind(job->requestUrl());
    if (it == m_documents.cend() || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer is a child of the job and is freed with it. The content type matches the UTF-8
    // bytes the host stores.
    auto *body = new QBuffer(job);
    body->setData(it.value());
    body->open(QIODevice::ReadOnly);
    job->reply("text/html;charset=utf-8", body);
}

bool MailRequestFilter::allows(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type,
                               const QUrl &document, bool imagesAllowed)
{
    const QString scheme = url.scheme().toLower();
    // data: and cid: addresses are always allowed.
    if (scheme == QLatin1String("data") || scheme == QLatin1String("cid"))
        return true;
    // A mail-scheme address is allowed only as the main frame and only for the current document,
    // so a frame or image pointing at another document is blocked.
    if (scheme == QLatin1String(MailViewProfile::kScheme))
        return type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame && url == document;
    // Remote addresses are allowed only for images, and only when images are allowed. A https
    // stylesheet, or an image with images off, is blocked.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return imagesAllowed && type == QWebEngineUrlRequestInfo::ResourceTypeImage;
    // Every other scheme, such as file: or ftp:, is blocked.
    return false;
}

void MailRequestFilter::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!allows(info.requestUrl(), info.resourceType(), m_document, m_imagesAllowed))
        info.block(true);
}
