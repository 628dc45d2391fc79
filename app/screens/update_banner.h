#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class AppUpdate;
class QLabel;
class QPushButton;

// The offer of a newer build above the message list: shown while AppUpdate offers one, with
// "Later" (postpones that build) and "Download" (opens its page in the browser).
class UpdateBanner : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget *parent = nullptr, AppUpdate *update = nullptr);

    QPushButton *laterButton() const { return m_later; }
    QPushButton *downloadButton() const { return m_download; }

    // Opens the download page; the browser unless a test puts something else here.
    std::function<void(const QUrl &)> openUrl;

private:
    void refresh();

    AppUpdate &m_update;
    QLabel *m_available;
    QLabel *m_current;
    QPushButton *m_later;
    QPushButton *m_download;
};
