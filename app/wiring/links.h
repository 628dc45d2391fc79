#pragma once

// The hooks by which a lower part reaches one above it are filled here and nowhere else: one
// function per connection, named for what it connects. Each may run again (a test resets the
// hooks and wires them anew).

// Every connection below, in the order the start-up needs them.
void wireServices();

// The API client's queueing: an action applies to the account's cache at once and is queued
// in the outbox.
void linkApiToOutbox();
// The API client's cache resets: saved page states and one folder's cache in the mail store.
void linkApiToMailStore();
// The account registry's sign-out: the account's mail store is dropped.
void linkAccountsToMailStore();
// The direct mailbox engine: the API client's local answerer of a direct mailbox's routes,
// its connect operations, the account registry's sign-out of a direct mailbox (its
// connections and settings), and the system browser of OAuth sign-ins.
void wireExtEngine();
// The new-mail check of direct mailboxes: its notifications go to the desktop's notification
// layer, and its news of mail to the notification hub.
void linkWatchToNotifications();
// Server-side watching of direct mailboxes: the new-mail check and the rules routes use its
// handles, the push layer registers them, the registry tells it of added mailboxes, and the
// engine takes over mailboxes moved from the service.
void linkServerWatch();
// A change of the swipe preferences is pushed to the service for the owner account.
void linkPrefsToSwipe();
