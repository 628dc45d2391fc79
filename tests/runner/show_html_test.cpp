/*
 * Runs the tervan runner as a child process and checks what it prints, what it writes and how it
 * exits: `--version` prints a fixed version string and exits 0; `--show-html` with `--screenshot`
 * writes a PNG of the message window, once in light mode and once in dark mode; `--show-html` on a
 * file that does not exist exits non-zero. profileEnv points HOME, the XDG config and cache
 * folders and TMPDIR at a temporary directory, so every run starts from an empty profile.
 * screens() gives a fixed folder in which the screenshots remain after the test ends. When
 * xvfb-run is found, the runner is wrapped in it and uses the xcb platform.
 */
#include "fixture_process.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Starts from the test's own environment and sends every place the runner could write to into the
// temporary profile. TMPDIR goes there as well, so temporary files are removed together with the
// QTemporaryDir.
QProcessEnvironment profileEnv(const QTemporaryDir &profile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), profile.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), profile.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("TMPDIR"), profile.path());
    // --no-sandbox is added only when the inherited flags lack it. In that case the whole variable
    // becomes just --no-sandbox, so any other inherited flags are not kept.
    if (!env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
             .contains(QLatin1String("--no-sandbox")))
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox"));
    return env;
}

// The folder sits under the system temp path and not under a QTemporaryDir, so the PNGs outlive
// the test. mkpath succeeds when the folder already exists, so each call returns the same path.
QString screens()
{
    const QString dir = QDir(QDir::tempPath()).filePath(QStringLiteral("tervan-screens"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(TervanProgram, VersionPrintsTheVersionAndEnds)
{
    QProcess tervan;
    tervan.start(QStringLiteral(TERVAN_RUNNER_PATH), {QStringLiteral("--version")});
    ASSERT_TRUE(tervan.waitForFinished(10000));
    EXPECT_EQ(tervan.exitCode(), 0);
    // trimmed() removes the trailing newline the runner prints, so only the version text itself is
    // compared.
    EXPECT_EQ(tervan.readAllStandardOutput().trimmed(), QByteArray("1.0.2"));
}

// The window as a person sees it: on a real X display (Xvfb) when xvfb-run is there, else on
// the offscreen platform. The picture is the whole window, so its size is the window's.
TEST(TervanProgram, ShowHtmlSavesAScreenshotOfTheMessageWindow)
{
    // The HTML file lives inside the profile directory, so both the light run and the dark run
    // read the same file.
    QTemporaryDir profile;
    const QString html = profile.filePath(QStringLiteral("mail.html"));
    QFile file(html);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Headings and paragraphs in Cyrillic and Japanese script, written as UTF-8, so the window
    // must lay out non-Latin text.
    file.write(QStringLiteral("<h1>Счёт за март</h1><p>Здравствуйте! Во вложении счёт.</p>"
                              "<h1>請求書</h1><p>三月分の請求書をお送りします。</p>")
                   .toUtf8());
    file.close();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    // The same input is shown twice, light first and then dark. Each pass builds a fresh
    // environment over the same profile directory.
    for (const bool dark : {false, true}) {
        const QString png = QDir(screens()).filePath(dark ? QStringLiteral("show-html-dark.png")
                                                          : QStringLiteral("show-html-light.png"));
        // The old PNG is deleted first, so a shot left by an earlier run cannot pass the isNull
        // check below.
        QFile::remove(png);
        QStringList args{QStringLiteral("--show-html"), html, QStringLiteral("--screenshot"), png};
        if (dark)
            args << QStringLiteral("--dark");
        QProcessEnvironment env = profileEnv(profile);
        QProcess tervan;
        FixtureProcess::endWithTheTest(tervan);
        if (!xvfb.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            // xvfb-run's -a picks a free display number and -s passes server options: here a
            // single 1920x1080 screen at 24-bit depth. The runner path is put in front so the
            // runner's own arguments follow it.
            args = QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                               QStringLiteral("-screen 0 1920x1080x24"),
                               QStringLiteral(TERVAN_RUNNER_PATH)}
                + args;
        }
        tervan.setProcessEnvironment(env);
        // The program started is either the runner itself or xvfb-run, which in turn starts the
        // runner given as its first argument.
        tervan.start(xvfb.isEmpty() ? QStringLiteral(TERVAN_RUNNER_PATH) : xvfb, args);
        ASSERT_TRUE(tervan.waitForFinished(90000)) << "still running";
        // The runner's stderr is printed only when the exit code is not 0, which helps explain the
        // failure.
        EXPECT_EQ(tervan.exitCode(), 0) << tervan.readAllStandardError().toStdString();
        const QImage shot(png);
        ASSERT_FALSE(shot.isNull());
        if (!xvfb.isEmpty())
            EXPECT_EQ(shot.size(), QSize(1280, 800));
        // The sampled pixel is 5 pixels in from the bottom-right corner. A QColor lightness below
        // 60 on the 0–255 scale counts as dark, and that must match the mode. Example: a white
        // background has lightness 255, which gives false, matching the light pass.
        const QColor corner = shot.pixelColor(shot.width() - 5, shot.height() - 5);
        EXPECT_EQ(corner.lightness() < 60, dark) << qPrintable(corner.name());
    }
}

TEST(TervanProgram, ShowHtmlOfAMissingFileFails)
{
    QProcess tervan;
    tervan.start(QStringLiteral(TERVAN_RUNNER_PATH),
                 {QStringLiteral("--show-html"), QStringLiteral("/nonexistent/x.html")});
    // The missing file needs no window, so this waits 30 s instead of the 90 s used by the
    // screenshot test.
    ASSERT_TRUE(tervan.waitForFinished(30000));
    EXPECT_NE(tervan.exitCode(), 0);
}
