#pragma once

#include "mailbox/sender_sheet_state.h"
#include "screens/mail_actions.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

// The sheet that follows a move to a user folder: move the sender's other inbox mail there too,
// and sort their new mail there from now on. It counts only after the move it follows has ended,
// so that the count leaves out what was just moved.
class SenderSheet : public QWidget
{
    Q_OBJECT
public:
    SenderSheet(SenderSheetRequest request, std::function<void(SenderResult)> done,
                QWidget *parent = nullptr);

    const SenderSheetState &state() const { return m_state; }

private:
    QCoro::Task<> count();
    QCoro::Task<> apply();
    void refresh();

    SenderSheetRequest m_request;
    std::function<void(SenderResult)> m_done;
    SenderSheetState m_state;
    L m_l;
    QCheckBox *m_move = nullptr;
    QLabel *m_moveNote = nullptr;
    QCheckBox *m_rule = nullptr;
    QLabel *m_ruleNote = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_apply = nullptr;
};

// Shows the sheet over the window of `context`; its result, or none when dismissed.
QCoro::Task<std::optional<SenderResult>> showSenderSheet(QWidget *context,
                                                         SenderSheetRequest request);
