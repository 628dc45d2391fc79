#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QVariant>

#include <utility>

class QButtonGroup;
class QLabel;
class QVBoxLayout;

// The parts the settings screens are made of: cards of rows under a heading, rows that open
// something, switches and choices. Every control is named for assistive technology by the text
// it shows.
namespace SettingsRows {

// The settings screens' style in the current theme (cards, headings, rows, switches).
QString styleSheet();

// A card: the heading (when not empty) over the rows added to `rows`.
QFrame *card(const QString &heading, QWidget *parent, QVBoxLayout **rows);

// A heading between rows, as the account and privacy screens show them.
QLabel *heading(const QString &text, QWidget *parent);

// A wrapped note in the muted colour.
QLabel *note(const QString &text, QWidget *parent);

// The app bar of a pushed screen: a back button (named "back") that closes `screen` and the
// title, elided.
QWidget *appBar(QWidget *screen, const QString &title, const QString &backName);

// The small line icons of the settings rows, in the theme's colours.
enum class Icon { SignOut, Handle, Info, Update };
QIcon icon(Icon which, const QColor &color);

} // namespace SettingsRows

// A row that opens something: a leading glyph, the title over an optional subtitle, and room
// for trailing controls. Named by its title, described by its subtitle.
class SettingsRow : public QPushButton
{
    Q_OBJECT
public:
    SettingsRow(const QString &title, const QString &subtitle, QWidget *parent = nullptr);
    void setLeading(const QString &glyph);
    void setSubtitleRole(const char *role); // "error" paints it in the error colour
    void addTrailing(QWidget *w);
    QLabel *subtitleLabel() const { return m_subtitle; }

    // As high as its wrapped texts need.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QLabel *m_leading;
    QLabel *m_subtitle;
    class QHBoxLayout *m_row;
};

// A check box drawn as a switch: the track with its knob, then the title.
class SettingsSwitch : public QCheckBox
{
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
    static constexpr int kTrack = 40;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *e) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

// A switch row: a switch named by its title, the subtitle beneath it.
class SettingsToggle : public QWidget
{
    Q_OBJECT
public:
    SettingsToggle(const QString &title, const QString &subtitle, bool on,
                   QWidget *parent = nullptr);
    QCheckBox *box() const { return m_box; }

Q_SIGNALS:
    // The user flipped it (not emitted for setChecked from code).
    void toggled(bool on);

private:
    QCheckBox *m_box;
};

// A choice of a few values as a row of segments under a label: each segment a checkable
// button named by its text, one checked at a time.
class SettingsChoice : public QWidget
{
    Q_OBJECT
public:
    SettingsChoice(const QString &label, const QList<std::pair<QString, QVariant>> &options,
                   const QVariant &current, QWidget *parent = nullptr);
    QList<QPushButton *> buttons() const;

Q_SIGNALS:
    void chosen(const QVariant &value);

private:
    QButtonGroup *m_group;
    QList<QVariant> m_values;
};
