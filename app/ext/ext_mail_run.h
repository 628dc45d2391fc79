#pragma once

// The mailbox's operation chain, for the files that add operations to ExtMail.

#include "core/api_error.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"

#include <type_traits>

namespace ExtRun {

// Which of a mailbox's two servers a connection goes to.
enum class Server { Imap, Smtp };
// Where a connection to one of a configuration's servers goes, within the mailboxes' limits. A
// connection without TLS would carry the password in the clear: anything but implicit TLS
// ("ssl") must upgrade with STARTTLS.
Net::ConnectOptions connectOptions(const ExtConfig &config, Server server, QDeadlineTimer deadline);
// The name both servers are signed in to with: the configured user name, else the address.
QString loginName(const ExtConfig &config);
// The error of a server that could not be reached or would not let the client connect.
ExtError unreachable(const ExtConfig &config, Server server);

// Whether a failure is worth one more try on a fresh connection: the connection broke, the
// server did not answer in time, or the server says the connection is gone.
bool retryable(const Imap::Error &e);
// The error handed back for a failure that is not retried again.
ExtError serverError(const QString &text);
ExtError notFound(); // the folder
ExtError messageNotFound();
// The FETCH answers about one UID (servers add unsolicited ones about others).
QList<Imap::Response> withUid(const QList<Imap::Response> &fetched, Imap::Uid uid);

// While it lives, the connection's commands may take as long as a whole message takes to come
// or go (a fetch of a message or an attachment, an APPEND), with at least `silence` as the
// longest pause.
class WholeMessageLimits
{
public:
    WholeMessageLimits(Imap::Connection &c, std::chrono::milliseconds silence)
        : m_c(c), m_silence(c.responseTimeout()), m_whole(c.commandTimeout())
    {
        c.setResponseTimeout(std::max(m_silence, silence));
        c.setCommandTimeout(std::max(m_whole, ExtMail::limits.download));
    }
    ~WholeMessageLimits()
    {
        m_c.setResponseTimeout(m_silence);
        m_c.setCommandTimeout(m_whole);
    }
    WholeMessageLimits(const WholeMessageLimits &) = delete;
    WholeMessageLimits &operator=(const WholeMessageLimits &) = delete;

private:
    Imap::Connection &m_c;
    std::chrono::milliseconds m_silence;
    std::chrono::milliseconds m_whole;
};

} // namespace ExtRun

template<typename T> QCoro::Task<T> ExtMail::run(const Op<T> &op, std::chrono::milliseconds limit)
{
    const std::shared_ptr<ExtMail> self = shared_from_this();
    co_await m_chain.acquire();
    OpChain::Lease lease(m_chain);
    // One deadline for the whole operation: a server that trickles its answers or never ends
    // them holds it no longer, and the retry gets only what time is left.
    const QDeadlineTimer deadline(limit.count() > 0 ? limit : limits.operation);
    for (int attempt = 0;; ++attempt) {
        m_noRetry = false;
        try {
            Imap::Connection *c = co_await connection(deadline);
            if constexpr (std::is_void_v<T>) {
                co_await op(*c);
                m_lastUse = QDateTime::currentDateTimeUtc();
                co_return;
            } else {
                T result = co_await op(*c);
                m_lastUse = QDateTime::currentDateTimeUtc();
                co_return result;
            }
        } catch (const ExtError &e) {
            if (e.code == ApiErrorCode::kExtAuth || e.code == ApiErrorCode::kImapUnreachable)
                drop();
            throw;
        } catch (const Imap::Error &e) {
            drop();
            if (attempt == 0 && !m_noRetry && ExtRun::retryable(e) && !deadline.hasExpired())
                continue;
            if (e.kind == Imap::Error::Kind::Network || e.kind == Imap::Error::Kind::Timeout
                || e.kind == Imap::Error::Kind::Tls)
                throw;
            throw ExtRun::serverError(e.message);
        } catch (const Imap::ProtocolError &e) {
            drop();
            throw ExtRun::serverError(QString::fromUtf8(e.what()));
        } catch (...) {
            drop();
            throw;
        }
    }
}

template<typename T, typename... Params, typename... Args>
QCoro::Task<T> ExtMail::perform(std::chrono::milliseconds limit,
                                QCoro::Task<T> (ExtMail::*step)(Imap::Connection &, Params...),
                                Args... args)
{
    const std::shared_ptr<ExtMail> self = shared_from_this();
    const Op<T> op
        = [self, step, args...](Imap::Connection &c) { return (self.get()->*step)(c, args...); };
    co_return co_await run(op, limit);
}
