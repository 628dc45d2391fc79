#pragma once

#include "core/models.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class Api;

// Address suggestions while the To field is typed: each change cancels the pending look-up;
// a query (the text after the last comma) longer than one character is looked up on
// GET "/contacts" once typing pauses, a shorter one clears the list. Only the reply to the
// newest look-up is applied, so a slow answer for an older query never lands; failures leave
// the list as it is.
class AddressSuggester : public QObject
{
    Q_OBJECT
public:
    using AccountSource = std::function<std::shared_ptr<Api>()>;

    explicit AddressSuggester(AccountSource account,
                              std::chrono::milliseconds debounce = std::chrono::milliseconds(250),
                              QObject *parent = nullptr);

    // The field's text changed.
    void textChanged(const QString &field);
    // The field after choosing suggestion `index`; the list is cleared.
    QString choose(const QString &field, qsizetype index);
    void clear();

    const QList<Addr> &suggestions() const { return m_suggestions; }

Q_SIGNALS:
    void suggestionsChanged();

private:
    QCoro::Task<> lookUp(QString query, quint64 token);

    AccountSource m_account;
    QTimer m_timer;
    QString m_query;
    quint64 m_token = 0; // the newest look-up; older replies are dropped
    QList<Addr> m_suggestions;
};
