/*
 * Maps each Skeleton to a Qt format string from a per-language table and formats with QLocale. The
 * locale supplies month and weekday names, while the table fixes their order and literal text. A
 * language missing from the table uses the first row, which is English.
 */
#include "core/date_skeleton.h"

namespace {

// One row per language code, with the pattern fields in the same order as the Skeleton
// enumerators.
struct Patterns
{
    const char *language;
    const char *mmmEd;
    const char *ymmmEd;
    const char *ymmmmd;
    const char *mmmmd;
    const char *hm;
};

// Quoted letters are literal text; the characters of CJK scripts need no quotes.
constexpr Patterns kPatterns[] = {
    {"en", "ddd, MMM d", "ddd, MMM d, yyyy", "MMMM d, yyyy", "MMMM d", "HH:mm"},
    {"ru", "ddd, d MMM", "ddd, d MMM yyyy 'г'.", "d MMMM yyyy 'г'.", "d MMMM", "HH:mm"},
    {"es", "ddd, d MMM", "ddd, d MMM yyyy", "d 'de' MMMM 'de' yyyy", "d 'de' MMMM", "H:mm"},
    {"de", "ddd, d. MMM", "ddd, d. MMM yyyy", "d. MMMM yyyy", "d. MMMM", "HH:mm"},
    {"fr", "ddd d MMM", "ddd d MMM yyyy", "d MMMM yyyy", "d MMMM", "HH:mm"},
    {"pt", "ddd, d 'de' MMM", "ddd, d 'de' MMM 'de' yyyy", "d 'de' MMMM 'de' yyyy", "d 'de' MMMM",
     "HH:mm"},
    {"it", "ddd d MMM", "ddd d MMM yyyy", "d MMMM yyyy", "d MMMM", "HH:mm"},
    {"tr", "d MMM ddd", "d MMM yyyy ddd", "d MMMM yyyy", "d MMMM", "HH:mm"},
    {"zh", "M月d日ddd", "yyyy年M月d日ddd", "yyyy年M月d日", "M月d日", "HH:mm"},
    {"ja", "M月d日(ddd)", "yyyy年M月d日(ddd)", "yyyy年M月d日", "M月d日", "H:mm"},
    {"ar", "ddd، d MMM", "ddd، d MMM yyyy", "d MMMM yyyy", "d MMMM", "HH:mm"},
    {"hi", "ddd, d MMM", "ddd, d MMM yyyy", "d MMMM yyyy", "d MMMM", "HH:mm"},
    {"ko", "MMM d일 (ddd)", "yyyy년 MMM d일 (ddd)", "yyyy년 MMMM d일", "MMMM d일", "HH:mm"},
    {"uk", "ddd, d MMM", "ddd, d MMM yyyy 'р'.", "d MMMM yyyy 'р'.", "d MMMM", "HH:mm"},
    {"kk", "d MMM, ddd", "yyyy 'ж'. d MMM, ddd", "yyyy 'ж'. d MMMM", "d MMMM", "HH:mm"},
};

const Patterns &patternsOf(const QLocale &locale)
{
    // Only the language is compared, so regional locales such as en_GB and en_US share one row.
    const QString language = QLocale::languageToCode(locale.language());
    for (const Patterns &p : kPatterns) {
        if (language == QLatin1String(p.language))
            return p;
    }
    // No matching row, so the English row is used.
    return kPatterns[0];
}

} // namespace

QString skeletonPattern(Skeleton skeleton, const QLocale &locale)
{
    const Patterns &p = patternsOf(locale);
    switch (skeleton) {
    case Skeleton::MMMEd:
        // Decoded as UTF-8 because several rows hold literal non-ASCII characters.
        return QString::fromUtf8(p.mmmEd);
    case Skeleton::yMMMEd:
        return QString::fromUtf8(p.ymmmEd);
    case Skeleton::yMMMMd:
        return QString::fromUtf8(p.ymmmmd);
    case Skeleton::MMMMd:
        return QString::fromUtf8(p.mmmmd);
    case Skeleton::Hm:
        return QString::fromUtf8(p.hm);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

QString formatSkeleton(const QDate &date, Skeleton skeleton, const QLocale &locale)
{
    // MMM, MMMM and ddd are filled with the locale's own names, such as Russian month names for a
    // Russian locale.
    return locale.toString(date, skeletonPattern(skeleton, locale));
}

QString formatSkeleton(const QTime &time, Skeleton skeleton, const QLocale &locale)
{
    return locale.toString(time, skeletonPattern(skeleton, locale));
}

QString formatSkeleton(const QDateTime &at, Skeleton skeleton, const QLocale &locale)
{
    // The pattern decides which part shows: Hm prints only the time of a QDateTime, and the date
    // skeletons only its date.
    return locale.toString(at, skeletonPattern(skeleton, locale));
}
