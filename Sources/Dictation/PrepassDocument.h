#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace DictationPrepass {

// The ten quotation marks that a removal never eats: " ' “ ” ‘ ’ « » „ ‚
bool isQuoteCharacter(QChar c);

// A dictated text as words and the gaps between them. The passes mark words
// removed or give them another spelling; render() puts the text back together
// with punctuation, spacing and sentence capitals kept right around the holes.
// gaps[i] precedes word i; the last gap follows the last word.
struct Document {
    explicit Document(const QString& text = {});

    QStringList gaps;
    QStringList words;
    QStringList lower;  // the words lower-cased, once, for the passes' look-ups
    std::vector<bool> deleted;
    std::vector<std::optional<QString>> replacement;
    std::vector<bool> openedSentence;  // recorded at removal: the word began a sentence
    bool hadLeadingSpace = false;
    bool hadTrailingSpace = false;
    bool openedOnWord = false;

    int count() const { return int(words.size()); }
    // The word's printed text when it is in range and not removed.
    std::optional<QString> live(int i) const;
    std::optional<int> prevLive(int i) const;
    std::optional<int> nextLive(int i) const;
    bool joinedByWhitespace(int i) const;
    bool adjacentToNext(int i) const;
    QString effectiveGapBefore(int i) const;
    QString effectiveGapAfter(int i) const;
    bool isSentenceOpener(int i) const;
    void remove(int i);
    QString render() const;

    static QString mergeGaps(const QString& earlier, const QString& later);
    static bool endsWithPunctuation(const QString& text);
    static int punctRank(const QString& gap);
};

}  // namespace DictationPrepass
