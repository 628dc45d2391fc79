#pragma once

#include "compose/compose_args.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class Api;
class ComposeScreen;
class MailItem;
class QWidget;
struct ComposeOpen;

namespace ComposeWindow {

// Opens `screen` as a page over the navigator that shows `context` and ends when it closes:
// true after a send, schedule or draft save, none otherwise. Nothing opens (and the screen is
// deleted) when the context is gone or no longer on a navigator.
QCoro::Task<std::optional<bool>> open(QWidget *context, ComposeScreen *screen);

// The inputs of a new message from `account` (an address; "" or unknown: the current account).
ComposeInputs newMessage(const QString &account);
// The inputs of a reply, forward or mailto link of the message screen.
ComposeInputs fromMessage(const ComposeOpen &open);

// The places that open the composer, each without waiting for it.
// A new message from `account` (the mailbox's button, Ctrl+N, the folder menu).
void openNew(QWidget *context, const QString &account);
// A new message to `address` from `api` (the address sheet's "write to").
void openTo(QWidget *context, std::shared_ptr<Api> api, const QString &address);
// The message screen's reply, reply to all, forward or mailto link.
void openFrom(QWidget *context, const ComposeOpen &open);
// A reply, reply to all or forward of a list row ("reply", "reply_all", "forward"): the message
// opens as a page and opens the composer with the quote once it is shown.
void openReply(QWidget *context, const MailItem &row, const QString &mode);

} // namespace ComposeWindow
