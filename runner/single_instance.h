#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <QCoroTask>

// Keeps one running instance per user: the first start listens; a later one asks it to show
// its window and ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The guard's address: "TervanQZT.SingleInstance" in the user's runtime folder (per user and
    // session, as on Windows), or the name given.
    explicit SingleInstance(QString name = {}, QObject *parent = nullptr);

    // True when this process is the first: it then listens for later starts. False when another
    // instance runs: it has been asked to show its window.
    QCoro::Task<bool> claim();

    static QString defaultName();

Q_SIGNALS:
    // A later start asked this instance to show its window.
    void showRequested();

private:
    QString m_name;
    QLocalServer m_server;
};
