#pragma once

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>
#include <memory>

// The benchmarks' library: call notes as a year of real use writes them.
namespace BenchLibrary {

inline void benchPut(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

// `count` call notes with a front matter, a summary and a transcript of some
// 12 KB, 40 People pages and 8 Projects pages; names and projects repeat.
inline std::unique_ptr<QTemporaryDir> make(int count) {
    auto dir = std::make_unique<QTemporaryDir>();
    const QDir root(dir->path());
    for (const char* folder : {"Calls", "People", "Projects", "Dictations"}) root.mkpath(QLatin1String(folder));
    QStringList people;
    for (int i = 0; i < 40; ++i) people.append(QStringLiteral("Person %1").arg(i));
    QStringList projects;
    for (int i = 0; i < 8; ++i) projects.append(QStringLiteral("Project%1 Work").arg(i));
    for (const QString& name : people)
        benchPut(root.filePath("People/" + name + ".md"), ("---\ndescription:\naliases: []\n---\n\n# " + name + "\n").toUtf8());
    for (const QString& name : projects)
        benchPut(root.filePath("Projects/" + name + ".md"), ("---\ndescription: " + name + "\n---\n\n# " + name + "\n").toUtf8());

    QByteArray turns;
    for (int t = 0; turns.size() < 12000; ++t)
        turns += QStringLiteral("**Person %1** [00:%2:%3]: A sentence of the conversation that goes on for a while.\n\n")
                     .arg(t % 3).arg(t / 60 % 60, 2, 10, QLatin1Char('0')).arg(t % 60, 2, 10, QLatin1Char('0'))
                     .toUtf8();
    const QDateTime first(QDate(2024, 1, 1), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < count; ++i) {
        const QDateTime start = first.addSecs(3600LL * 7 * i);
        const QString stamp = start.toString(QStringLiteral("yyyy-MM-dd HHmm"));
        const QString name = stamp + QStringLiteral(" Call Zoom %1").arg(i);
        const QByteArray note =
            ("---\ndate: " + start.toString(Qt::ISODate) + "\nduration: 32m\nlabel: Call Zoom\n"
             "participants: [Owner, " + people[i % 40] + ", " + people[(i * 7 + 3) % 40] + "]\n"
             "projects: [" + projects[i % 8] + "]\nstatus: done\naudio: " + name + ".m4a\n"
             "attribution: reference\n---\n\n# Call Zoom, " + stamp + "\n\n[" + name + ".m4a](file:///a.m4a)\n\n"
             "## Summary\n\nA summary of the call in one paragraph.\n\n## Conversation\n\n")
                .toUtf8() +
            turns;
        benchPut(root.filePath("Calls/" + name + ".md"), note);
    }
    return dir;
}

}  // namespace BenchLibrary
