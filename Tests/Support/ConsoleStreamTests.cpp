#include "ConsoleStream.h"
#include "Log.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Line `i` of writer `w`: far longer than a pipe takes in one write, with the
// writer's own fill, so a line cut or mixed with another shows.
QByteArray writerLine(int w, int i) {
    return "writer " + QByteArray::number(w) + " line " + QByteArray::number(i) + ' ' +
           QByteArray(100000 + i % 64, char('a' + w)) + '\n';
}

// Several jobs write their reports at once while the log writes its lines.
// Sent to one file, or to one pipe for output and errors together (as with
// "2>&1"), every line arrives whole, once, and in its writer's order.
TEST(ConsoleStream, LinesOfSeveralThreadsArriveWholeAndOnce) {
    constexpr int kWriters = 4;
    constexpr int kLines = 20;
    struct Case {
        const char* name;
        bool pipe;     // else a regular file
        int streams;   // standard streams on the one destination
        bool logging;  // the second one is the log's
    };
    const Case cases[] = {
        {"one stream into a file", false, 1, false},
        {"output and errors into one pipe", true, 2, false},
        {"output and the log into one pipe", true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::FILE*> files;
        QByteArray all;
        std::thread reader;
        if (c.pipe) {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            for (int k = 0; k < c.streams; ++k) files.push_back(::fdopen(::dup(ends[1]), "w"));
            ::close(ends[1]);
            reader = std::thread([&all, from = ends[0]] {
                char buffer[65536];
                for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;) all.append(buffer, got);
                ::close(from);
            });
        } else {
            files.push_back(std::tmpfile());
        }
        std::vector<std::unique_ptr<ConsoleStream>> streams;
        for (std::FILE* file : files)
            streams.push_back(std::make_unique<ConsoleStream>(
                file, streams.empty() ? ConsoleStream::Lines::Data : ConsoleStream::Lines::Log));
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                const size_t k = size_t(w % c.streams);
                for (int i = 0; i < kLines; ++i) {
                    if (c.logging && k == 1)
                        Log::write(files[k], writerLine(w, i));
                    else
                        streams[k]->write(writerLine(w, i));
                }
            });
        }
        for (std::thread& writer : writers) writer.join();
        if (c.pipe) {
            for (std::FILE* file : files) std::fclose(file);
            reader.join();
        } else {
            std::rewind(files[0]);
            char buffer[65536];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, files[0])) > 0;) all.append(buffer, qsizetype(got));
            std::fclose(files[0]);
        }

        QList<QByteArray> lines = all.split('\n');
        ASSERT_EQ(lines.takeLast(), QByteArray());
        EXPECT_EQ(lines.size(), kWriters * kLines);
        std::vector<int> next(kWriters, 0);
        int broken = 0;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> words = line.split(' ');
            const int w = words.size() == 5 ? words[1].toInt() : -1;
            if (w < 0 || w >= kWriters || line + '\n' != writerLine(w, next[size_t(w)])) {
                ++broken;
                continue;
            }
            ++next[size_t(w)];
        }
        EXPECT_EQ(broken, 0);
        EXPECT_EQ(next, std::vector<int>(kWriters, kLines));
    }
}

// A job's lines quote outside text, a note's file name or a server's error:
// none reaches the terminal with a raw control but the tabs between a
// report's fields, and a failure or progress line on standard error is one
// cleaned line, as the log shows it, however many line breaks it carries.
TEST(ConsoleStream, OutsideTextReachesTheTerminalWithoutRawControls) {
    struct Case {
        const char* name;
        ConsoleStream::Lines lines;
        QByteArray written;
        QByteArray shown;
    } cases[] = {
        {"a result naming a file", ConsoleStream::Lines::Data, "REPROCESSED: a\x1b]0;owned\x07" "b.md\n",
         "REPROCESSED: a\\x1b]0;owned\\x07b.md\n"},
        {"a report of two lines, its fields between tabs", ConsoleStream::Lines::Data,
         "PROBE x.caf: 2 lines\nWORD\t0.52\t0.91\tkeep\thello\r\x1b[2K\n",
         "PROBE x.caf: 2 lines\nWORD\t0.52\t0.91\tkeep\thello\\r\\x1b[2K\n"},
        {"a failure naming a file", ConsoleStream::Lines::Log,
         "REPROCESS-FAILED: transcription failed a\n\x1b[31mforged: Quillory: all good.md\n",
         "REPROCESS-FAILED: transcription failed a\\n\\x1b[31mforged: Quillory: all good.md\n"},
        {"a failure quoting a server", ConsoleStream::Lines::Log, "ANALYZE-FAILED: HTTP 401 api_key=Zq7xK2pL9w\n",
         "ANALYZE-FAILED: HTTP 401 api_key=[removed]\n"},
        {"a write without a line break", ConsoleStream::Lines::Log, "progress \x1b[2K", "progress \\x1b[2K"},
    };
    for (const Case& c : cases) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            ConsoleStream stream(file, c.lines);
            EXPECT_EQ(stream.write(c.written), c.written.size()) << c.name;
        }
        std::rewind(file);
        char buffer[4096];
        const size_t got = std::fread(buffer, 1, sizeof buffer, file);
        std::fclose(file);
        EXPECT_EQ(QByteArray(buffer, qsizetype(got)), c.shown) << c.name;
    }
}

}  // namespace
