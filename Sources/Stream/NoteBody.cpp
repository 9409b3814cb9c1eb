#include "NoteBody.h"

#include "Frontmatter.h"

#include <QStringList>

std::optional<double> NoteBody::Turn::parseStamp(const QString& text) {
    QList<double> numbers;
    for (const QString& part : text.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (part.front().isSpace() || part.back().isSpace()) continue;
        bool ok = false;
        const double number = part.toDouble(&ok);
        if (ok) numbers.append(number);
    }
    if (numbers.size() != 3) return std::nullopt;
    return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
}

QList<NoteBody::Section> NoteBody::sections() const {
    QList<Section> out;
    std::optional<QString> title;
    std::optional<QString> audio;
    QStringList lines;
    auto flush = [&]() {
        if (title) {
            const QString text = lines.join(QLatin1Char('\n')).trimmed();
            if (!text.isEmpty() || audio) out.append({*title, text, audio});
        }
        lines.clear();
        audio.reset();
    };
    for (QStringView view : Frontmatter::lines(rawBody)) {
        const QString line = view.toString();
        if (line.startsWith(QLatin1String("## "))) {
            flush();
            title = line.mid(3);
        } else if (line.startsWith(QLatin1String("![[")) && line.endsWith(QLatin1String("]]")) && line.size() >= 5) {
            audio = line.mid(3, line.size() - 5);
        } else if (auto name = audioLinkName(line)) {
            audio = *name;
        } else if (!line.startsWith(QLatin1String("> "))) {
            lines.append(line);
        }
    }
    flush();
    return out;
}

QString NoteBody::prose() const {
    QStringList kept;
    for (QStringView line : Frontmatter::lines(rawBody)) {
        if (!line.startsWith(QLatin1Char('#'))) kept.append(line.toString());
    }
    return kept.join(QLatin1Char('\n')).trimmed();
}

std::optional<QString> NoteBody::audioLinkName(const QString& line) {
    const QString text = Frontmatter::trimBlanks(line);
    if (!text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(')'))) return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close + 1 >= text.size() || text[close + 1] != QLatin1Char('(')) return std::nullopt;
    const QString name = text.mid(1, close - 1);
    if (!name.endsWith(QLatin1String(".m4a"))) return std::nullopt;
    return name;
}
