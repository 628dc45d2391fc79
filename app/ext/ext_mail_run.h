#pragma once

// The mailbox's operation chain, for the files that add operations to ExtMail.

#include "ext/ext_error.h"
#include "ext/ext_mail.h"

namespace ExtRun {

// Whether a failure is worth one more try on a fresh connection: the connection broke, the
// server did not answer in time, or the server says the connection is gone.
bool retryable(const Imap::Error &e);
// The error handed back for a failure that is not retried again.
ExtError serverError(const QString &text);
ExtError notFound(); // the folder
ExtError messageNotFound();
// A message id: decimal digits only, else "bad id".
quint64 checkedId(const QString &id);
QByteArray uidSet(const QList<quint64> &uids);
// The FETCH answers about one UID (servers add unsolicited ones about others).
QList<Imap::Response> withUid(const QList<Imap::Response> &fetched, quint64 uid);

} // namespace ExtRun

template<typename T> QCoro::Task<T> ExtMail::run(const Op<T> &op)
{
    const std::shared_ptr<ExtMail> self = shared_from_this();
    co_await m_chain.acquire();
    OpChain::Lease lease(m_chain);
    for (int attempt = 0;; ++attempt) {
        m_noRetry = false;
        try {
            Imap::Connection *c = co_await connection();
            T result = co_await op(*c);
            m_lastUse = QDateTime::currentDateTimeUtc();
            co_return result;
        } catch (const ExtError &e) {
            if (e.code == QLatin1String("ext_auth") || e.code == QLatin1String("imap_unreachable"))
                drop();
            throw;
        } catch (const Imap::Error &e) {
            drop();
            if (attempt == 0 && !m_noRetry && ExtRun::retryable(e))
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
