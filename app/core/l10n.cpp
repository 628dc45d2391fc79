/*
 * Loads the built-in texts of every supported language from JSON resources once, on first lookup,
 * and answers L's queries from that shared table. resolve and system pick the language an L is
 * made with, and t falls back from that language to English and then to the key. The two helpers
 * at the end bypass the table and choose between a Russian and an English literal by the system
 * locale name.
 */
#include "core/l10n.h"

#include "core/l10n_system.h"
#include "core/models.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {

struct Table
{
    QHash<QString, QHash<QString, QString>> texts;
};

const Table &table()
{
    // Built on first use; a language whose resource cannot be opened gets no entry, so t serves it
    // from English.
    static const Table loaded = [] {
        Table t;
        for (const QString &lang : L::languages()) {
            QFile file(QStringLiteral(":/l10n/%1.json").arg(lang));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            QHash<QString, QString> &texts = t.texts[lang];
            for (auto it = object.begin(); it != object.end(); ++it)
                texts.insert(it.key(), it.value().toString());
        }
        return t;
    }();
    return loaded;
}

} // namespace

const QStringList &L::languages()
{
    static const QStringList list{QStringLiteral("ru"), QStringLiteral("en"), QStringLiteral("es"),
                                  QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("pt"),
                                  QStringLiteral("it"), QStringLiteral("tr"), QStringLiteral("zh"),
                                  QStringLiteral("ja"), QStringLiteral("ar"), QStringLiteral("hi"),
                                  QStringLiteral("ko"), QStringLiteral("uk"), QStringLiteral("kk")};
    return list;
}

QString L::resolve(const QStringList &preferred)
{
    for (const QString &tag : preferred) {
        // Only the primary subtag counts: "pt_BR" and "PT-br" both give "pt".
        const QString language
            = tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (languages().contains(language))
            return language;
    }
    return languages().first();
}

L L::system()
{
    return L(resolve(QLocale::system().uiLanguages()));
}

L::L(QString language) : m_language(std::move(language)) {}

QString L::t(const QString &key, const Params &params) const
{
    const Table &all = table();
    auto texts = all.texts.constFind(m_language);
    if (texts == all.texts.constEnd())
        texts = all.texts.constFind(QStringLiteral("en"));
    QString text;
    if (texts != all.texts.constEnd() && texts->contains(key))
        text = texts->value(key);
    else
        text = all.texts.value(QStringLiteral("en")).value(key, key);
    for (const auto &[name, value] : params)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return text;
}

QString L::folderName(const QString &slug, const QString &fallback) const
{
    return isSystemFolder(slug) ? t(slug) : fallback;
}

QStringList L::keys(const QString &language)
{
    QStringList keys = table().texts.value(language).keys();
    keys.sort();
    return keys;
}

bool systemIsRussian()
{
    // A name such as "ru_RU" matches.
    return QLocale::system().name().startsWith(QLatin1String("ru"));
}

QString ruEn(const char *ru, const char *en)
{
    return systemIsRussian() ? QString::fromUtf8(ru) : QString::fromUtf8(en);
}
