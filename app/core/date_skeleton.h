#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

// Dates and times in the forms each language writes them, for the few pattern skeletons the
// screens use (Qt has none): one table per language, English for a language it lacks.
enum class Skeleton {
    MMMEd, // abbreviated weekday, month and day: "Tue, Mar 5"
    yMMMEd, // the same with the year: "Tue, Mar 5, 2024"
    yMMMMd, // day, month in full and year: "March 5, 2024"
    MMMMd, // day and month in full: "March 5"
    Hm, // hours and minutes, 24-hour: "09:30"
};

// The Qt pattern of the skeleton in the locale's language.
QString skeletonPattern(Skeleton skeleton, const QLocale &locale);

QString formatSkeleton(const QDate &date, Skeleton skeleton, const QLocale &locale);
QString formatSkeleton(const QTime &time, Skeleton skeleton, const QLocale &locale);
QString formatSkeleton(const QDateTime &at, Skeleton skeleton, const QLocale &locale);
