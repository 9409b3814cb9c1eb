// Reads lines from standard input (or the files named) and prints, for each,
// the detected language, its probability and the reliability grade,
// separated by tabs. Uses the installed model, or the one in --model DIR.
//
//   echo "Dzień dobry, jak się masz?" | glossel-detect

#include "Glossel.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QString modelDir;
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc)
            modelDir = QString::fromLocal8Bit(argv[++i]);
        else if (a == "-h" || a == "--help") {
            std::printf("usage: glossel-detect [--model DIR] [FILE...]\n"
                        "prints language<TAB>probability<TAB>reliability for each input line\n");
            return 0;
        } else
            files << QString::fromLocal8Bit(argv[i]);
    }
    try {
        const Glossel glossel = modelDir.isEmpty() ? Glossel() : Glossel::fromDirectory(modelDir);
        auto run = [&glossel](const std::string& line) {
            const Detection d = glossel.detect(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())), 3);
            const double p = d.candidates.empty() ? 0.0 : d.candidates.front().probability;
            std::printf("%s\t%.4f\t%s\n", qPrintable(d.language().value_or(QStringLiteral("-"))), p,
                        qPrintable(Reliabilities::rawValue(d.reliability)));
        };
        std::string line;
        if (files.isEmpty()) {
            while (std::getline(std::cin, line))
                run(line);
        }
        for (const QString& f : files) {
            QFile file(f);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "glossel-detect: cannot read %s: %s\n", qPrintable(f), qPrintable(file.errorString()));
                return 1;
            }
            while (!file.atEnd()) {
                const QByteArray l = file.readLine();
                run(l.endsWith('\n') ? l.chopped(1).toStdString() : l.toStdString());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glossel-detect: %s\n", e.what());
        return 1;
    }
    return 0;
}
