#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Localised texts by key, in one language, from the built-in table of 15 languages.
class L
{
public:
    using Params = QList<std::pair<QString, QString>>;

    // The supported languages, in the order of preference when nothing matches.
    static const QStringList &languages();
    // The first supported language among the preferred ones ("en-US" matches "en"); "ru" when
    // none matches.
    static QString resolve(const QStringList &preferred);
    // The language of the system's preferred languages.
    static L system();

    explicit L(QString language = QStringLiteral("ru"));
    const QString &language() const { return m_language; }

    // The text of a key in this language, else in English, else the key itself; every
    // "{name}" of the parameters is replaced, in order. Placeholders not given stay as written.
    QString t(const QString &key, const Params &params = {}) const;
    // A system folder's localised name; any other folder's own name.
    QString folderName(const QString &slug, const QString &fallback) const;

    // Every key of a language's table, sorted (for checks of the table itself).
    static QStringList keys(const QString &language);

private:
    QString m_language;
};
