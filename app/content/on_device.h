#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The device's own language engine, for summaries and translation without the service. Every
// operation may answer none (nothing found, nothing made); the assistant then asks the service.
class OnDevice
{
public:
    virtual ~OnDevice();

    // The language code of `text` ("de", "pt-BR"); none when none was found.
    virtual QCoro::Task<std::optional<QString>> detect(QString text) = 0;
    // The texts translated, in order and as many; none when it cannot be done.
    virtual QCoro::Task<std::optional<QStringList>> translate(QStringList texts, QString from,
                                                              QString to)
        = 0;
    // Whether translation between two languages works here: "unsupported", or another word
    // ("installed", "downloadable") when it does.
    virtual QCoro::Task<QString> translateStatus(QString from, QString to) = 0;
    // The model's answer to `instruction` about `text`; none when nothing came.
    virtual QCoro::Task<std::optional<QString>> summarize(QString text, QString language,
                                                          QString instruction)
        = 0;
    virtual QCoro::Task<bool> summaryAvailable(QString language) = 0;

    // The engine of this platform.
    static OnDevice &platform();
};

// This platform has no engine: nothing is detected, translated or summarised.
class NoOnDevice : public OnDevice
{
public:
    QCoro::Task<std::optional<QString>> detect(QString text) override;
    QCoro::Task<std::optional<QStringList>> translate(QStringList texts, QString from,
                                                      QString to) override;
    QCoro::Task<QString> translateStatus(QString from, QString to) override;
    QCoro::Task<std::optional<QString>> summarize(QString text, QString language,
                                                  QString instruction) override;
    QCoro::Task<bool> summaryAvailable(QString language) override;
};
