#pragma once

#include <QLineEdit>

#include <chrono>
#include <functional>
#include <memory>

class AddressSuggester;
class Api;
class QListWidget;

// A recipients field (comma-separated addresses) with address suggestions: once typing pauses
// on the text after the last comma, the matching contacts are listed under the field. Down and
// Up move through the list, Enter or a click takes the current one, Escape closes the list.
class RecipientEdit : public QLineEdit
{
    Q_OBJECT
public:
    RecipientEdit(std::function<std::shared_ptr<Api>()> account, std::chrono::milliseconds debounce,
                  QWidget *parent = nullptr);

    // The suggestion list, to be laid out under the field.
    QListWidget *suggestionList() const { return m_list; }
    AddressSuggester &suggester() const { return *m_suggester; }
    // Takes suggestion `row`.
    void choose(int row);
    // Clears the suggestions (a book pick, for one).
    void clearSuggestions();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showSuggestions();

    AddressSuggester *m_suggester;
    QListWidget *m_list;
};
