#pragma once

#include "content/reply_draft.h"
#include "core/models.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Api;

// What the message screen is opened with.
struct MessageScreenInputs
{
    // The list item: account, folder and id of the message.
    MailItem item;
    // Only when embedded beside the list: called with true after an action that closes the
    // message. Its presence hides the back button and adds the quick-reply bar.
    std::function<void(bool)> onClose;
    // When given, actions go here (action name, destination folder) instead of being posted by
    // the screen, so that the mailbox applies them with its own undo.
    std::function<void(const QString &, const std::optional<QString> &)> onAction;
    // Open the composer by itself once the message is shown.
    bool reply = false;
    bool replyAll = false;
    bool forward = false;
};

// Everything the message screen shows; refresh() brings the widgets in line with it.
struct MessageScreenState
{
    std::optional<QJsonObject> message; // the detail record shown
    QString error; // shown instead of the body
    QJsonObject translation;
    bool showingTranslation = false;
    bool translating = false;
    bool summarising = false;
    bool imagesAllowed = false; // the user asked for this message's remote images
    bool trackerDetailsOpen = false;
    bool shownOnce = false;
    QList<QJsonObject> conversation;
    bool conversationOpen = false;
    bool quickSendBusy = false;
    QString document; // the HTML document handed to the mail view
    bool documentAllowsRemote = false;
    QString quickReplyText;
    QString buttonKey; // names the floating reply button, the mail view's only hole
};

class ForwardFiles;

// What the composer is opened with for a reply, a reply to all, a forward or a mailto link.
struct ComposeOpen
{
    std::shared_ptr<Api> account;
    ReplyDraft draft;
    QString text; // the user's own text above the quote
    QString replyFolder; // replies only
    QString replyId;
    // A forward's attachments, downloaded; held until the composer closes.
    std::shared_ptr<ForwardFiles> files;
};
