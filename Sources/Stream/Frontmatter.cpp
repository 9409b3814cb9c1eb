#include "Frontmatter.h"

#include "Log.h"
#include "OutsideText.h"

#include <QSet>

namespace Frontmatter {
namespace {

const QString kOpening = QStringLiteral("---\n");

struct Raw {
    QStringList lines;  // an empty block has no lines
    qsizetype bodyStart = 0;
};

// The first `needle` from `from` on whose leading line feed is a line break.
qsizetype findBreak(const QString& text, QLatin1StringView needle, qsizetype from) {
    for (qsizetype at = text.indexOf(needle, from); at >= 0; at = text.indexOf(needle, at + 1)) {
        if (at == 0 || text[at - 1] != QLatin1Char('\r')) return at;
    }
    return -1;
}

struct Bounds {
    qsizetype from = 0;  // the block's first character
    qsizetype end = 0;   // the line feed that starts the closing delimiter
    qsizetype bodyStart = 0;
};

std::optional<Bounds> locate(const QString& text) {
    if (!text.startsWith(kOpening)) return std::nullopt;
    const qsizetype from = kOpening.size();
    qsizetype end = findBreak(text, QLatin1StringView("\n---\n"), from);
    qsizetype bodyStart = end + 5;
    if (end < 0) {
        end = findBreak(text, QLatin1StringView("\n---"), from);
        if (end < 0) return std::nullopt;
        bodyStart = end + 4;
    }
    return Bounds{from, end, bodyStart};
}

// The block's lines; an empty block has none.
QList<QStringView> blockLines(const QString& text, const Bounds& bounds) {
    if (bounds.end <= bounds.from) return {};
    return lines(QStringView(text).mid(bounds.from, bounds.end - bounds.from));
}

std::optional<Raw> split(const QString& text) {
    const auto bounds = locate(text);
    if (!bounds) return std::nullopt;
    Raw raw;
    for (QStringView line : blockLines(text, *bounds)) raw.lines.append(line.toString());
    raw.bodyStart = bounds->bodyStart;
    return raw;
}

QStringView trimmedView(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

std::optional<Field> fieldOf(QStringView line) {
    if (line.isEmpty() || line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('#')) return std::nullopt;
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    const QStringView key = trimmedView(line.left(colon));
    if (key.isEmpty()) return std::nullopt;
    return Field{key.toString(), trimmedView(line.mid(colon + 1)).toString()};
}

// The key of a field line, without copying it; empty for other lines.
QStringView keyOf(QStringView line) {
    if (line.isEmpty() || line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('#')) return {};
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) return {};
    return trimmedView(line.left(colon));
}

// A line that belongs to the field above it: indented, or a block-list item
// written at the key's own indentation. A line indented by other blanks than
// a space still reads as a field of its own, so it stays.
bool isContinuation(QStringView line) {
    if (line.isEmpty()) return false;
    if (line.front() == QLatin1Char(' ')) return true;
    if (isBlank(line.front())) return keyOf(line).isEmpty();
    return line == QLatin1String("-") || line.startsWith(QLatin1String("- "));
}

// One past the last line written under the field at `index`; blank lines
// count only when more of its lines follow them.
template <typename Lines>
qsizetype continuationEnd(const Lines& lines, qsizetype index) {
    qsizetype end = index + 1;
    for (qsizetype i = index + 1; i < lines.size(); ++i) {
        if (isContinuation(lines[i]))
            end = i + 1;
        else if (!trimmedView(lines[i]).isEmpty())
            break;
    }
    return end;
}

qsizetype firstField(const QStringList& lines, const QString& key) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (keyOf(lines[i]) == key) return i;
    }
    return -1;
}

QString render(const QStringList& lines, const QString& text, qsizetype bodyStart) {
    return kOpening + lines.join(QLatin1Char('\n')) + QStringLiteral("\n---\n") + text.mid(bodyStart);
}

QString fieldLine(const QString& key, const QString& value) {
    return key + QStringLiteral(": ") + singleLine(value);
}

bool opensUnreadableBlock(const QString& text) {
    QStringView view(text);
    const bool bom = view.startsWith(QChar(0xFEFF));
    if (bom) view = view.mid(1);
    if (view.startsWith(QLatin1String("---\r\n"))) return true;
    return bom && view.startsWith(QLatin1String("---\n"));
}

std::optional<QStringList> itemsUnder(const QList<QStringView>& lines, qsizetype at) {
    const qsizetype end = continuationEnd(lines, at);
    QStringList items;
    bool sawItem = false;
    for (qsizetype i = at + 1; i < end; ++i) {
        const QStringView line = trimmedView(lines[i]);
        if (line != QLatin1String("-") && !(line.startsWith(QLatin1Char('-')) && line.size() > 1 && isBlank(line[1])))
            continue;
        sawItem = true;
        QStringView item = trimmedView(line.mid(1));
        while (!item.isEmpty() && (item.front() == QLatin1Char('"') || item.front() == QLatin1Char('\'')))
            item = item.mid(1);
        while (!item.isEmpty() && (item.back() == QLatin1Char('"') || item.back() == QLatin1Char('\'')))
            item.chop(1);
        if (!item.isEmpty()) items.append(item.toString());
    }
    if (!sawItem) return std::nullopt;
    return items;
}

}  // namespace

UnmanagedKeyError::UnmanagedKeyError(const QString& key)
    : Error(10, QStringLiteral("refusing to touch unmanaged frontmatter key: ") + key), m_key(key) {}

UnreadableBlockError::UnreadableBlockError()
    : Error(11, QStringLiteral("refusing to add a second frontmatter block to a note that already opens one")) {}

const QStringList& managedKeys() {
    static const QStringList keys = {
        QStringLiteral("tags"),        QStringLiteral("participants"),
        QStringLiteral("updated"),     QStringLiteral("status"),
        QStringLiteral("description"), QStringLiteral("projects"),
        QStringLiteral("label"),       QStringLiteral("attribution"),
        QStringLiteral("transcript"),  QStringLiteral("capture"),
        QStringLiteral("unconfirmed_speakers"), QStringLiteral("participants_auto"),
        QStringLiteral("named_by"),    QStringLiteral("cleanup"),
        QStringLiteral("aliases"),     QStringLiteral("guidance"),
        QStringLiteral("cloud_cost_usd"), QStringLiteral("event"),
        QStringLiteral("invitees"),    QStringLiteral("proposed_by"),
    };
    return keys;
}

bool isManaged(const QString& key) {
    static const QSet<QString> set(managedKeys().begin(), managedKeys().end());
    return set.contains(key);
}

bool isBlank(QChar c) {
    if (c.unicode() < 0x80) return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    return c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString& text) {
    const QStringView view = trimmedView(text);
    return view.size() == text.size() ? text : view.toString();
}

std::optional<Block> parse(const QString& text) {
    const auto bounds = locate(text);
    if (!bounds) return std::nullopt;
    Block block;
    block.bodyStart = bounds->bodyStart;
    const QList<QStringView> lines = blockLines(text, *bounds);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto field = fieldOf(lines[i]);
        if (!field) continue;
        if (field->value.isEmpty() && !block.value(field->key)) {
            if (auto items = itemsUnder(lines, i)) block.blockLists.append({field->key, std::move(*items)});
        }
        block.fields.append(std::move(*field));
    }
    return block;
}

std::optional<QString> value(const QString& text, const QString& key) {
    const auto bounds = locate(text);
    if (!bounds) return std::nullopt;
    for (QStringView line : blockLines(text, *bounds)) {
        if (keyOf(line) == key) return fieldOf(line)->value;
    }
    return std::nullopt;
}

std::optional<QString> Block::value(const QString& key) const {
    for (const Field& field : fields) {
        if (field.key == key) return field.value;
    }
    return std::nullopt;
}

std::optional<QStringList> Block::blockList(const QString& key) const {
    for (const auto& [name, items] : blockLists) {
        if (name == key) return items;
    }
    return std::nullopt;
}

std::optional<QStringList> blockList(const QString& text, const QString& key) {
    const auto block = parse(text);
    if (!block) return std::nullopt;
    return block->blockList(key);
}

QString upsert(const QString& text, const QList<Update>& updates) {
    for (const auto& update : updates) {
        if (!isManaged(update.first)) throw UnmanagedKeyError(update.first);
    }
    auto raw = split(text);
    if (!raw) {
        if (opensUnreadableBlock(text)) {
            Log::line(QStringLiteral("frontmatter not written: the note opens its block with CRLF line ends "
                                     "or a byte-order mark"));
            throw UnreadableBlockError();
        }
        QStringList lines;
        for (const auto& [key, value] : updates) lines.append(fieldLine(key, value));
        return kOpening + lines.join(QLatin1Char('\n')) + QStringLiteral("\n---\n\n") + text;
    }
    QStringList& lines = raw->lines;
    for (const auto& [key, value] : updates) {
        const qsizetype at = firstField(lines, key);
        if (at < 0) {
            lines.append(fieldLine(key, value));
            continue;
        }
        lines.remove(at + 1, continuationEnd(lines, at) - at - 1);
        lines[at] = fieldLine(key, value);
    }
    return render(lines, text, raw->bodyStart);
}

QString remove(const QString& text, const QStringList& keys) {
    for (const QString& key : keys) {
        if (!isManaged(key)) throw UnmanagedKeyError(key);
    }
    const auto raw = split(text);
    if (!raw) return text;
    QStringList kept;
    const QStringList& lines = raw->lines;
    for (qsizetype i = 0; i < lines.size();) {
        const QStringView key = keyOf(lines[i]);
        if (!key.isEmpty() && keys.contains(key)) {
            i = continuationEnd(lines, i);
            continue;
        }
        kept.append(lines[i]);
        ++i;
    }
    return render(kept, text, raw->bodyStart);
}

QString singleLine(const QString& value) {
    QString out;
    out.reserve(value.size());
    bool inBreak = false;
    for (QChar c : value) {
        if (OutsideText::isDirectionControl(c)) continue;
        const bool breaks = c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029);
        if (breaks) {
            if (!inBreak) out.append(QLatin1Char(' '));
            inBreak = true;
            continue;
        }
        inBreak = false;
        out.append(c);
    }
    return out;
}

QList<QStringView> lines(QStringView text) {
    QList<QStringView> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') && (i == 0 || text[i - 1] != QLatin1Char('\r'))) {
            out.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    out.append(text.mid(start));
    return out;
}

QStringList splitAtLineBreaks(const QString& text) {
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            switch (text[i].unicode()) {
            case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
                break;
            default:
                continue;
            }
        }
        if (i > start) pieces.append(text.mid(start, i - start));
        start = i + 1;
    }
    return pieces;
}

QString inlineList(const QStringList& items) {
    QStringList clean;
    for (const QString& item : items) {
        QString text = singleLine(item);
        text.replace(QLatin1Char(','), QLatin1Char(' ')).replace(QLatin1Char(']'), QLatin1Char(' '));
        text = trimBlanks(text);
        // Runs of spaces left where a separator stood.
        static const QRegularExpression runs(QStringLiteral("  +"));
        text.replace(runs, QStringLiteral(" "));
        if (!text.isEmpty()) clean.append(text);
    }
    return QLatin1Char('[') + clean.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace Frontmatter
