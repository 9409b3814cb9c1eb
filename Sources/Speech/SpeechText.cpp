#include "SpeechText.h"

#include <QTextBoundaryFinder>

namespace SpeechText {

int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace SpeechText
