#pragma once

#include "core/l10n_system.h"

#include <QString>

#include <exception>
#include <string>

// A failure of the direct mailbox engine, with the code and HTTP-like status that the local
// answerer turns into the service's error reply.
class ExtError : public std::exception
{
public:
    ExtError(QString message, QString code, int status)
        : message(std::move(message)),
          code(std::move(code)),
          status(status),
          m_what(this->message.toStdString())
    {}

    QString message;
    QString code;
    int status;

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};
