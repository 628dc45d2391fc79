#pragma once

#include "content/invitation.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QJsonObject>

#include <memory>

class Api;
class AttachmentPort;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A message's invitation: its status, date badge, summary, time, place and attendees, the
// user's day beside it ("Your day", fetched once after the card is first shown), the answer
// buttons, and the invitation file for the device's calendar.
class InvitationCard : public QFrame
{
    Q_OBJECT
public:
    InvitationCard(std::shared_ptr<Api> api, QString folder, QString id, QJsonObject invite,
                   std::shared_ptr<AttachmentPort> port, QWidget *parent = nullptr);

    const QJsonObject &invite() const { return m_invite; }
    const Invitation::Day &day() const { return m_day; }
    bool dayLoaded() const { return m_dayLoaded; }

    // Sends the answer ("accepted", "tentative", "declined").
    QCoro::Task<> answer(QString answer);
    // Fetches the invitation file and opens it with the device's calendar application.
    QCoro::Task<> addToPhone();
    // Fetches the day of the invitation's start again.
    QCoro::Task<> loadDay();

Q_SIGNALS:
    // The status changed after an answer: the message's record should hold it.
    void inviteChanged(const QJsonObject &invite);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshDay();

    std::shared_ptr<Api> m_api;
    QString m_folder;
    QString m_id;
    QJsonObject m_invite;
    std::shared_ptr<AttachmentPort> m_port;
    bool m_dayStarted = false;
    bool m_dayLoaded = false;
    bool m_answering = false;
    Invitation::Day m_day;

    QLabel *m_status = nullptr;
    QWidget *m_dayBlock = nullptr;
    QLabel *m_dayHeading = nullptr;
    QLabel *m_dayVerdict = nullptr;
    QVBoxLayout *m_dayRows = nullptr;
    QWidget *m_answers = nullptr;
    QList<std::pair<QString, QPushButton *>> m_answerButtons;
};
