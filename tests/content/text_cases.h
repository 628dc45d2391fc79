#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

// A table of text conversions: each input with what it must become.
struct TextCase
{
    std::u16string input;
    std::u16string expected;
};

// Runs every case through convert; a failure names the input.
inline void checkAll(QString (*convert)(const QString &), std::initializer_list<TextCase> cases)
{
    for (const TextCase &c : cases) {
        const QString input = QString::fromStdU16String(c.input);
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(convert(input).toStdString(),
                  QString::fromStdU16String(c.expected).toStdString());
    }
}
