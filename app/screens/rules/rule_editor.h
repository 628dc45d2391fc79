#pragma once

#include "core/models.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// What the rule editor starts from.
struct RuleEditorInputs
{
    std::optional<QJsonObject> rule; // none for a new rule
    QList<Folder> folders; // the account's folder rows
    bool sortOnly = false; // a direct mailbox that the app alone sorts: moving is all it offers
    bool offerAll = false; // other accounts exist: a new rule may go to them too
};

// The full-screen editor of one rule: the header and the text it must contain, then what to do
// (move to a folder, forward, reply), with the fields of that choice. Saving checks the fields;
// a failing check shows its message and keeps the editor open, otherwise the editor closes with
// the rule.
class RuleEditor : public QWidget
{
    Q_OBJECT
public:
    struct State
    {
        QString field = QStringLiteral("from"); // "from", "to", "cc" or "subject"
        QString contains;
        QString type = QStringLiteral("sort"); // "sort", "forward" or "vacation"
        QString folderSlug; // "" while none is chosen
        QString target;
        QString text;
        int days = 7;
        bool all = false;
        QString problem; // the key of the last failing check
    };

    static constexpr int kMessageMs = 4000;
    static const QList<int> &dayChoices(); // 1, 2, 3, 7, 14, 30

    explicit RuleEditor(RuleEditorInputs in, QWidget *parent = nullptr);

    const State &state() const { return m_state; }
    // The folders a rule may move to: all but the outbox and drafts.
    static QList<Folder> targets(const QList<Folder> &folders);
    // The checks of saving, in order; a later failing check replaces an earlier one's message.
    // The key of the message that stands, or "" when every check passes.
    static QString check(const State &s);
    // The rule the editor returns for a state that passed the checks.
    static QJsonObject ruleOf(const State &s, bool isNew);

    // Checks and, when nothing fails, closes with the rule.
    void save();
    // Closes without a rule.
    void cancel();

Q_SIGNALS:
    // The editor is done: the rule (a QJsonObject), or an invalid QVariant when cancelled.
    void finished(const QVariant &rule);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    QWidget *build();

    RuleEditorInputs m_in;
    State m_state;
    QComboBox *m_field = nullptr;
    QLineEdit *m_contains = nullptr;
    QButtonGroup *m_types = nullptr;
    QWidget *m_sortPart = nullptr;
    QComboBox *m_folder = nullptr;
    QWidget *m_forwardPart = nullptr;
    QLineEdit *m_target = nullptr;
    QWidget *m_vacationPart = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QComboBox *m_days = nullptr;
    QCheckBox *m_all = nullptr;
    QLabel *m_allHint = nullptr;
    QLabel *m_problem = nullptr;
};

// Opens the editor as a page over the navigator of `context`; the rule, or none when it was
// closed without saving.
QCoro::Task<std::optional<QJsonObject>> editRule(QWidget *context, RuleEditorInputs in);
