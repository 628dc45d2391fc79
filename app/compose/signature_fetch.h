#pragma once

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class Api;

// The sender's signature, fetched at the start and again at every change of sender. Only the
// newest fetch counts: an answer for an account the user has already switched away from is
// dropped, so it can neither insert the wrong block nor move the caret.
class SignatureFetch
{
public:
    // The signature text of `api` ("" when it has none or the fetch fails); none when another
    // fetch was started while this one waited.
    QCoro::Task<std::optional<QString>> fetch(std::shared_ptr<Api> api);

private:
    // Shared with the fetches under way, which may outlive their owner.
    std::shared_ptr<quint64> m_latest = std::make_shared<quint64>(0);
};
