#pragma once

#include <QByteArray>
#include <QHash>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

// The browser profile that every mail view shares: off the record (no disk cache, no cookies
// kept, no DNS prefetch), no scripts, plug-ins, local storage, pop-ups or full screen.
namespace MailViewProfile {

// The scheme that serves message documents from memory.
inline constexpr const char *kScheme = "tervan-mail";

// Must run before the application object is made.
void registerScheme();

// A new profile with the settings above and the document scheme installed.
QWebEngineProfile *create(QObject *parent);

} // namespace MailViewProfile

// Serves each view's current document from memory: "tervan-mail:<view>/<load>".
class MailDocumentHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void put(const QUrl &url, QByteArray html) { m_documents.insert(url, std::move(html)); }
    void remove(const QUrl &url) { m_documents.remove(url); }
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    QHash<QUrl, QByteArray> m_documents;
};

// Decides every request of one view: its own document and data: pass; remote images pass only
// while the document was loaded with remote images allowed; everything else is refused.
class MailRequestFilter : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void setDocument(const QUrl &url, bool imagesAllowed)
    {
        m_document = url;
        m_imagesAllowed = imagesAllowed;
    }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // The rule itself, for one request.
    static bool allows(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type,
                       const QUrl &document, bool imagesAllowed);

private:
    QUrl m_document;
    bool m_imagesAllowed = false;
};
