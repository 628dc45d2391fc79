#pragma once

#include "desktop/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <map>
#include <memory>

class QWebEngineProfile;
class QWebEngineView;
class QWidget;
class MailRequestFilter;
class MailDocumentHandler;

// Hosts the application's mail views inside the main window, driven over the channel
// "tervan/mailview": each view is a web view of the shared mail profile, placed over the part of
// the window where the application laid out its message body. Scripts, pop-ups, developer tools
// and in-view navigation stay off; every clicked link goes to the application.
class MailViewHost : public QObject
{
    Q_OBJECT
public:
    explicit MailViewHost(QWidget *window, QObject *parent = nullptr);
    ~MailViewHost() override;

    // The live view of an id, or null.
    QWebEngineView *view(int id) const;
    // The mail profile, made with the first view: the web engine starts only when a message
    // is shown, not with the window.
    QWebEngineProfile *profile();

    static constexpr const char *kChannel = "tervan/mailview";

Q_SIGNALS:
    // A document that "load" started has finished loading.
    void loaded(int id, bool ok);

private:
    struct Hole
    {
        int left, top, right, bottom, radius;
    };
    struct View
    {
        QRect bounds; // physical pixels in the window
        bool visible = false;
        bool dark = false;
        bool loading = false;
        QList<Hole> holes;
        int loads = 0;
        QUrl document;
        QPointer<QWebEngineView> widget;
        MailRequestFilter *filter = nullptr; // owned by the widget
    };

    QCoro::Task<QVariant> _handle(QString method, QVariant args);
    QVariant _create(int id, const QVariantMap &args);
    void _setUp(int id, View &view);
    void _load(int id, View &view, const QVariantMap &args);
    void _place(int id, View &view);
    void _applyHoles(View &view);
    void _applyDark(View &view);
    QByteArray _snapshot(View &view);
    void _dispose(int id);
    bool _navigation(int id, const QUrl &url, int type, bool isMainFrame);
    void _link(int id, const QUrl &url);

    QPointer<QWidget> m_window;
    QWebEngineProfile *m_profile = nullptr;
    MailDocumentHandler *m_documents = nullptr;
    MethodChannel m_channel;
    std::map<qint32, View> m_views;
};
