#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

// Whether a newer build of the application is published. The banner offers it until the user
// postpones that build; the settings screen shows it regardless. Nothing is installed here:
// the user downloads the new build in the browser.
class AppUpdate : public QObject
{
    Q_OBJECT
public:
    static AppUpdate &instance();
    explicit AppUpdate(QObject *parent = nullptr);

    // Start-up: the installed version, a first check, and the periodic check (once).
    void init();
    // Reads the published record; any failure leaves everything as it was.
    QCoro::Task<> check();
    // "Later": the offered build is not offered again; a higher one will be.
    void skip();

    QString version() const { return m_version; }
    int build() const { return m_build; }
    // "1.0.2", or "1.0.2 (12)" for a numbered build.
    QString label() const;
    // The newest published record while it is newer than this build (settings show it).
    std::optional<QJsonObject> available() const { return m_available; }
    // The record while the banner should offer it.
    std::optional<QJsonObject> offer() const { return m_offer; }

    // The record's download page when it is an https address; none otherwise, so that a
    // record can never make the browser open another kind of address.
    static std::optional<QUrl> downloadUrl(const QJsonObject &record);
    // "13.1 (13)": how the banner names a record.
    static QString recordLabel(const QJsonObject &record);
    // The published document: the service's site + "/app/version.json".
    static QUrl documentUrl();

    // Tests: another installed build, and shorter waits.
    void setInstalled(const QString &version, int build);
    std::chrono::milliseconds checkLimit{15000};
    bool timerActive() const { return m_timer.isActive(); }

    static constexpr int kPeriodSeconds = 21600;
    static constexpr const char *kSkipKey = "update_skip_build";
    // The build number of this build, 0 in development builds.
    static int builtNumber();

Q_SIGNALS:
    void offerChanged();
    void changed();

private:
    void apply(const QJsonObject &record);

    QString m_version;
    int m_build = 0;
    std::optional<QJsonObject> m_available;
    std::optional<QJsonObject> m_offer;
    QTimer m_timer;
};
