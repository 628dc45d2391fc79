#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>

class QLabel;
class QToolButton;

// The parts that the sign-in and add-mailbox screens share.
namespace Signin {

// The mail domain of the service's own mailboxes, shown on its tile.
inline constexpr char kServiceMailDomain[] = "tervan.app";

// An address that looks whole: non-blank non-"@" characters, "@", such characters, ".", such
// characters, and nothing else.
bool looksComplete(const QString &address);

// The interface language as the service wants it: the current form of obsolete codes.
QString serviceLanguage(const QString &language);

// The style of both screens in the current theme: filled and outlined buttons, tiles, cards,
// the error text and fields marked as wrong.
QString styleSheet();

// A text field with a label above it that names it for assistive technology too.
QWidget *labelled(const QString &label, QWidget *field, QWidget *parent);

// Marks a field as the one an error points at (or clears the mark).
void markWrong(QWidget *field, bool wrong);

} // namespace Signin

// A password field with an eye button (a line-edit action, reachable with Tab) that shows or
// hides what was typed.
class PasswordField : public QLineEdit
{
    Q_OBJECT
public:
    explicit PasswordField(QWidget *parent = nullptr);
    void setMasked(bool masked);
    QToolButton *eyeButton() const { return m_eyeButton; }

Q_SIGNALS:
    void eyeToggled();

protected:
    void changeEvent(QEvent *e) override;

private:
    QAction *m_eye = nullptr;
    QToolButton *m_eyeButton = nullptr;
};

// A full-width button that, while busy, is disabled and shows a small turning spinner.
class BusyButton : public QPushButton
{
    Q_OBJECT
public:
    explicit BusyButton(const QString &text, QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return m_busy; }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    bool m_busy = false;
    int m_angle = 0;
    QTimer m_turn;
};

// A provider tile: a title over a subtitle; checkable, named by its title.
class TileButton : public QPushButton
{
    Q_OBJECT
public:
    TileButton(const QString &tag, const QString &title, QWidget *parent = nullptr);
    void setSubtitle(const QString &subtitle);
    // Dims the tile to 55 % (a provider whose sign-in is not available yet).
    void setDimmed(bool dimmed);
    const QString tag;

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    bool m_dimmed = false;
};
