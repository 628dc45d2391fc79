/*
 * Defines the page type used by mail views. Every navigation request goes to the filter given at
 * construction, and an empty filter refuses them all. No window is ever created, and console
 * messages are dropped.
 */
#pragma once

#include <QWebEnginePage>

#include <functional>

// A mail view's page: it opens no windows and asks its owner about every navigation.
class MailViewPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using Filter = std::function<bool(const QUrl &, NavigationType, bool isMainFrame)>;

    MailViewPage(QWebEngineProfile *profile, Filter filter, QObject *parent = nullptr)
        : QWebEnginePage(profile, parent), m_filter(std::move(filter))
    {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        return m_filter && m_filter(url, type, isMainFrame);
    }
    // Returning null means no page is made for any new-window or pop-up request.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {}

private:
    Filter m_filter;
};
