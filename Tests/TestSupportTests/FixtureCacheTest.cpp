#include "FixtureCache.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void write(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// The cache folder for one test; the run's own (scripts/test.sh) comes back after.
class CacheFolder {
public:
    explicit CacheFolder(const QString& folder) : m_before(qgetenv(FixtureCache::kVariable)) {
        qputenv(FixtureCache::kVariable, QFile::encodeName(folder));
    }
    ~CacheFolder() {
        if (m_before.isEmpty()) qunsetenv(FixtureCache::kVariable);
        else qputenv(FixtureCache::kVariable, m_before);
    }

private:
    QByteArray m_before;
};

// A tool that copies its input and an argument to its output, then sixteen
// random bytes, and prints sixteen more: a second real run never gives the
// same bytes, so equal bytes mean the first run's result came back.
ChildProcess::Result randomTool(const QString& output, const QString& input, const QString& argument) {
    return ToolRun::fixture(
        s("sh"),
        {s("-c"), s(R"({ cat "$2"; echo "$3"; head -c 16 /dev/urandom; } > "$1"; head -c 16 /dev/urandom | od -An -tx1)"),
         s("sh"), output, input, argument},
        {output});
}

TEST(FixtureCache, ARunIsKeptByItsInputsContentsArgumentsAndOutputExtension) {
    QTemporaryDir dir;
    const CacheFolder cache(dir.filePath(s("cache")));
    const auto at = [&](const char* name) { return dir.filePath(s(name)); };
    write(at("a/in.txt"), "alpha");
    const ChildProcess::Result first = randomTool(at("a/out.wav"), at("a/in.txt"), s("one"));
    const QByteArray made = contentsOf(at("a/out.wav"));
    ASSERT_TRUE(made.startsWith("alphaone\n"));
    ASSERT_FALSE(first.standardOutput.isEmpty());

    struct Case {
        const char* name;
        const char* input;
        QByteArray contents;
        const char* argument;
        const char* output;
        bool kept;
    };
    const Case cases[] = {
        {"the same run in other folders", "b/in.txt", "alpha", "one", "c/out.wav", true},
        {"the same run again in place", "a/in.txt", "alpha", "one", "a/out.wav", true},
        {"the input file changed in place", "a/in.txt", "beta", "one", "d/out.wav", false},
        {"another argument", "e/in.txt", "alpha", "two", "e/out.wav", false},
        {"another container", "f/in.txt", "alpha", "one", "f/out.m4a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(at(c.input), c.contents);
        QDir().mkpath(QFileInfo(at(c.output)).path());
        const ChildProcess::Result result = randomTool(at(c.output), at(c.input), s(c.argument));
        const QByteArray output = contentsOf(at(c.output));
        if (c.kept) {
            EXPECT_EQ(output, made);
            EXPECT_EQ(result.standardOutput, first.standardOutput);
            EXPECT_TRUE(result.succeeded());
        } else {
            EXPECT_TRUE(output.startsWith(c.contents + c.argument + '\n')) << output.toStdString();
            EXPECT_NE(output, made);
            EXPECT_NE(result.standardOutput, first.standardOutput);
        }
    }

    // Without a cache folder every run is real.
    qunsetenv(FixtureCache::kVariable);
    QDir().mkpath(at("g"));
    randomTool(at("g/out.wav"), at("b/in.txt"), s("one"));
    EXPECT_NE(contentsOf(at("g/out.wav")), made);
}

TEST(FixtureCache, ReadersNeverSeePartOfAnEntryTwoWritersKeepAtOnce) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(s("cache"));
    constexpr int kEntries = 60;
    QProcess writers[2];
    for (int w = 0; w < 2; ++w) {
        const QString scratch = dir.filePath(QStringLiteral("writer-%1").arg(w));
        QDir().mkpath(scratch);
        writers[w].start(s(QUILLORY_FIXTURE_CACHE_WRITER), {folder, scratch, QString::number(kEntries)});
    }
    std::atomic<bool> done{false};
    std::atomic<int> seen{0}, torn{0};
    std::thread reader([&] {
        const QString output = dir.filePath(s("read.wav"));
        while (!done) {
            for (int i = 0; i < kEntries; ++i) {
                // An entry that can be seen at all must be whole.
                const QString key = QStringLiteral("entry-%1").arg(i);
                if (!QFileInfo::exists(folder + QLatin1Char('/') + key)) continue;
                ++seen;
                const auto kept = FixtureCache::restore(folder, key, {output});
                const QByteArray expected = QByteArray::number(i).repeated(1 << 20).left(1 << 20);
                if (!kept || *kept != QByteArray::number(i) || contentsOf(output) != expected) ++torn;
            }
        }
    });
    for (QProcess& writer : writers) {
        // A time-out only, generous for loaded machines and sanitizer builds.
        EXPECT_TRUE(writer.waitForFinished(600000));
        EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << seen << " entries read";
    // One entry per key and nothing half made left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), kEntries);
}

}  // namespace
