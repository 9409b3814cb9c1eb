#include "NoteParser.h"

#include "AtomicFile.h"
#include "DateFormat.h"
#include "NoteFiles.h"
#include "NoteSections.h"
#include "OutsideText.h"

#include <QFile>
#include <QStringDecoder>
#include <QTimeZone>

namespace NoteParser {
namespace {

QString stripQuotes(QString text, bool apostrophes) {
    auto quote = [apostrophes](QChar c) {
        return c == QLatin1Char('"') || (apostrophes && c == QLatin1Char('\''));
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && quote(text[begin])) ++begin;
    while (end > begin && quote(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

QDateTime distantPast() {
    static const QDateTime past(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    return past;
}

std::optional<QString> head(const QString& path, qint64 bytes) {
    const auto head = NoteFiles::readHead(path, bytes);
    if (!head) return std::nullopt;
    return decodeHead(head->bytes());
}

QString decodeHead(const QByteArray& bytes) {
    // A leading byte-order mark stays in the text, as in whole-file reads.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return AtomicFile::withLineFeeds(decoder.decode(bytes));
}

std::optional<QString> decodeHeadStrictly(const QByteArray& bytes) {
    // Not stateless: the bytes of a character cut at the end wait for more
    // input instead of counting as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return AtomicFile::withLineFeeds(std::move(text));
}

std::optional<StreamNote> streamNote(const QString& path, NoteKind kind, SharedTexts* texts) {
    const auto head = NoteFiles::readHead(path, kHeadBytes);
    if (!head) return std::nullopt;
    const Frontmatter::Block block = Frontmatter::parse(decodeHead(head->bytes())).value_or(Frontmatter::Block{});
    auto value = [&block](const char* key) { return block.value(QLatin1String(key)); };
    auto keep = [texts](const QString& text) { return texts ? texts->shared(text) : text; };
    auto keepList = [texts](const QStringList& list) { return texts ? texts->shared(list) : list; };
    auto valueOrEmpty = [&value](const char* key) { return value(key).value_or(QString()); };
    auto sharedValue = [&valueOrEmpty, &keep](const char* key) { return keep(valueOrEmpty(key)); };

    StreamNote note;
    note.id = path;
    note.url = path;
    note.kind = kind;
    note.title = NoteFiles::baseName(path);
    // The modification time costs a system call: only asked for when the
    // front matter gives no date.
    std::optional<QDateTime> date;
    if (const auto text = value("date")) date = isoDate(*text);
    if (!date) {
        const QDateTime modified = head->modified();
        date = modified.isValid() ? modified : distantPast();
    }
    note.date = *date;
    if (const auto title = value("title")) note.title = stripQuotes(*title, false);
    const QStringList topics = listInline(block, QStringLiteral("topics"));
    note.durationText = sharedValue("duration");
    if (const auto label = value("label"))
        note.label = keep(*label);
    else if (kind == NoteKind::Dictation)
        note.label = QStringLiteral("dictation");
    const QStringList projects = listInline(block, QStringLiteral("projects"));
    if (!projects.isEmpty())
        note.project = keep(projects.front());
    else if (!topics.isEmpty())
        note.project = keep(topics.front());
    note.participants = keepList(listInline(block, QStringLiteral("participants")));
    note.status = sharedValue("status");
    note.audio = valueOrEmpty("audio");
    note.attribution = sharedValue("attribution");
    note.transcript = sharedValue("transcript");
    note.capture = sharedValue("capture");
    note.proposals = keepList(listInline(block, QStringLiteral("unconfirmed_speakers")));
    note.cloudCostUSD = valueOrEmpty("cloud_cost_usd");
    note.solo = valueOrEmpty("solo").toLower() == QLatin1String("true");
    return note;
}

QStringList listInline(const std::optional<QString>& value) {
    if (!value) return {};
    const QString text = Frontmatter::trimBlanks(*value);
    if (text.isEmpty()) return {};
    if (text.size() < 2 || !text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(']'))) return {text};
    QStringList items;
    for (const QString& piece : text.mid(1, text.size() - 2).split(QLatin1Char(','))) {
        const QString item = stripQuotes(Frontmatter::trimBlanks(piece), true);
        if (!item.isEmpty()) items.append(item);
    }
    return items;
}

QStringList listInline(const Frontmatter::Block& block, const QString& key) {
    const auto value = block.value(key);
    if (value && value->isEmpty()) {
        if (auto items = block.blockList(key)) return *items;
    }
    return listInline(value);
}

QStringList listInline(const QString& text, const QString& key) {
    const auto block = Frontmatter::parse(text);
    if (!block) return {};
    return listInline(*block, key);
}

std::optional<QDateTime> isoDate(const QString& text) {
    if (auto date = Iso8601::parse(text)) return date;
    return Iso8601::parse(text, Iso8601::Fraction::Milliseconds);
}

NoteBody body(const QString& path) {
    const auto text = AtomicFile::readText(path);
    if (!text) return {};
    return bodyOfText(*text);
}

NoteBody bodyOfText(const QString& text) {
    NoteBody body;
    const auto block = Frontmatter::parse(text);
    body.rawBody = block ? text.mid(block->bodyStart) : text;
    const QList<QStringView> lines = Frontmatter::lines(body.rawBody);

    // Only a heading line of its own: the words inside a line are text.
    const qsizetype summaryAt = NoteSections::headingAt(body.rawBody, u"## Summary");
    if (summaryAt >= 0) {
        const QList<QStringView> pieces = Frontmatter::lines(QStringView(body.rawBody).mid(summaryAt + 10));
        QStringList taken;
        bool started = false;
        for (QStringView piece : pieces) {
            const bool blank = Frontmatter::trimBlanks(piece.toString()).isEmpty();
            if (!started) {
                if (blank) continue;
                started = true;
            }
            if (blank || piece.startsWith(QLatin1Char('#'))) break;
            // Shown as the model wrote it; the file keeps the escape.
            taken.append(OutsideText::fromNote(piece.toString()));
        }
        const QString summary = taken.join(QLatin1Char(' '));
        if (!summary.isEmpty()) body.summary = summary;
    }

    for (QStringView view : lines) {
        if (view.size() < 5 || !view.startsWith(QLatin1String("**"))) continue;
        const qsizetype close = view.indexOf(QLatin1String("**"), 2);
        if (close < 0) continue;
        QString speaker = view.mid(2, close - 2).toString();
        if (speaker.endsWith(QLatin1Char(':'))) speaker.chop(1);
        QString rest = Frontmatter::trimBlanks(view.mid(close + 2).toString());
        std::optional<double> seconds;
        if (rest.startsWith(QLatin1Char('['))) {
            const qsizetype bracket = rest.indexOf(QLatin1Char(']'));
            if (bracket >= 0) {
                seconds = NoteBody::Turn::parseStamp(rest.mid(1, bracket - 1));
                rest = rest.mid(bracket + 1);
            }
        }
        if (rest.startsWith(QLatin1Char(':'))) rest.remove(0, 1);
        const QString text = Frontmatter::trimBlanks(rest);
        if (speaker.isEmpty() || text.isEmpty()) continue;
        body.turns.append({QUuid::createUuid(), speaker, text, seconds});
    }
    return body;
}

}  // namespace NoteParser
