/*
 * Checks the translation tables behind L. Every language must carry exactly the English key set,
 * with the same {placeholder} names in each text. Lookups fill given placeholders, keep missing
 * ones and fall back for unknown languages and keys. The tests also cover how locale lists resolve
 * to a language and how folder slugs get display names. The placeholders helper reduces a text to
 * its sorted tokens, so two languages can be compared by what they substitute, whatever their word
 * order.
 */
#include "core/l10n.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Collects each {name} token of lowercase letters and underscores, then sorts them; "{total} of
// {n}" gives "{n}", "{total}". Duplicates are kept, so a text that uses a placeholder twice
// differs from one that uses it once.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("\\{[a-z_]+\\}"));
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();)
        out << it.next().captured(0);
    out.sort();
    return out;
}

} // namespace

TEST(L10n, EveryLanguageHasEveryKeyWithTheSamePlaceholders)
{
    const QStringList english = L::keys(QStringLiteral("en"));
    // A floor on the key count stops an empty or failed table from passing every check below with
    // nothing to compare.
    ASSERT_GT(english.size(), 500);
    const L en(QStringLiteral("en"));
    for (const QString &language : L::languages()) {
        SCOPED_TRACE(language.toStdString());
        const QStringList keys = L::keys(language);
        const QSet<QString> have(keys.cbegin(), keys.cend());
        const QSet<QString> want(english.cbegin(), english.cend());
        // want - have gives the keys English has and this language lacks; have - want gives the
        // reverse.
        for (const QString &missing : want - have)
            ADD_FAILURE() << "missing key " << missing.toStdString();
        for (const QString &extra : have - want)
            ADD_FAILURE() << "key only here: " << extra.toStdString();
        const L l(language);
        int sameAsEnglish = 0;
        for (const QString &key : english) {
            const QString text = l.t(key);
            EXPECT_FALSE(text.trimmed().isEmpty()) << key.toStdString();
            EXPECT_EQ(placeholders(text), placeholders(en.t(key))) << key.toStdString();
            // English is skipped because its texts always equal themselves. The limit below is
            // under a twentieth of the keys: with 600 keys, fewer than 30 copies are allowed.
            if (language != QLatin1String("en") && text == en.t(key))
                ++sameAsEnglish;
        }
        // Proper names and technical words stay as they are; anything more is an untranslated copy.
        EXPECT_LT(sameAsEnglish, english.size() / 20)
            << sameAsEnglish << " texts equal the English ones";
    }
}

TEST(L10n, LookUpAndPlaceholders)
{
    const L ru(QStringLiteral("ru"));
    EXPECT_EQ(ru.t(QStringLiteral("keychain_wait")),
              QStringLiteral("Разблокируйте устройство, чтобы открыть почту"));
    EXPECT_EQ(L(QStringLiteral("en")).t(QStringLiteral("keychain_wait")),
              QStringLiteral("Unlock the device to open mail"));
    // An unknown language reads English; an unknown key reads as itself.
    EXPECT_EQ(L(QStringLiteral("xx")).t(QStringLiteral("signin")), QStringLiteral("Sign in"));
    EXPECT_EQ(ru.t(QStringLiteral("no_such_key")), QStringLiteral("no_such_key"));
    // The named values replace {n} and {total}.
    EXPECT_EQ(L(QStringLiteral("en"))
                  .t(QStringLiteral("att_downloading"),
                     {{QStringLiteral("n"), QStringLiteral("2")},
                      {QStringLiteral("total"), QStringLiteral("5")}}),
              QStringLiteral("Downloading attachments: 2 of 5…"));
    // A placeholder not given stays as written.
    EXPECT_EQ(
        L(QStringLiteral("en"))
            .t(QStringLiteral("att_downloading"), {{QStringLiteral("n"), QStringLiteral("2")}}),
        QStringLiteral("Downloading attachments: 2 of {total}…"));
    EXPECT_EQ(ru.t(QStringLiteral("remove_account_q"),
                   {{QStringLiteral("email"), QStringLiteral("a@x")}}),
              QStringLiteral("Выйти из ящика a@x? Письма останутся на сервере."));
}

TEST(L10n, Resolution)
{
    // The first listed locale whose language is known wins, and its region is dropped.
    EXPECT_EQ(L::resolve({QStringLiteral("de-AT"), QStringLiteral("en-US")}), QStringLiteral("de"));
    // An underscore separator is understood as well as a hyphen.
    EXPECT_EQ(L::resolve({QStringLiteral("pt_BR")}), QStringLiteral("pt"));
    // An unknown first entry is passed over for a later known one, and both script and region are
    // dropped.
    EXPECT_EQ(L::resolve({QStringLiteral("sv-SE"), QStringLiteral("zh-Hans-CN")}),
              QStringLiteral("zh"));
    // When no entry is known, or the list is empty, the result is ru.
    EXPECT_EQ(L::resolve({QStringLiteral("sv-SE")}), QStringLiteral("ru"));
    EXPECT_EQ(L::resolve({}), QStringLiteral("ru"));
}

TEST(L10n, FolderNames)
{
    const L en(QStringLiteral("en"));
    // A known system slug reads its translation, not the name the server sends.
    EXPECT_EQ(en.folderName(QStringLiteral("junk"), QStringLiteral("Bulk Mail")),
              en.t(QStringLiteral("junk")));
    EXPECT_NE(en.t(QStringLiteral("junk")), QStringLiteral("junk"));
    // Any other slug shows the given name.
    EXPECT_EQ(en.folderName(QStringLiteral("x.UHJvamVjdHM"), QStringLiteral("Projects")),
              QStringLiteral("Projects"));
}
