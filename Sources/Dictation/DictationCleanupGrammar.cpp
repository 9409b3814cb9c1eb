#include "DictationCleanup.h"

namespace DictationCleanup {

// Kept byte for byte: the server reads the rules; the comments are prose.
const QString& tunedGrammar() {
    static const QString grammar = QString::fromUtf8(R"GBNF(# Output grammar of the dictation cleanup model.
# It lets the model write what a dictated transcript can hold in a Latin
# script: Latin letters with the diacritics of Polish and the common European
# languages, digits, spaces, tabs and line breaks, and the punctuation of
# running text, including Polish and French quotation marks, both long dashes,
# the ellipsis, the per mille sign and the euro sign. The model is never forced
# to replace a character that the input carries.
# It cannot write a Cyrillic, Greek, Hebrew, Arabic or CJK letter, an emoji or
# a backtick, so it can neither splice a foreign letter into a Latin sentence
# nor open a code fence. Text in another script is cleaned without it.
#
# root: one or more pieces, each a letter, a digit, a punctuation mark or a
# space; nothing else can appear anywhere in the answer.
# letter: the ASCII letters, then Latin-1 Supplement and Latin Extended-A and
# Extended-B letters, which hold all Polish, German, French, Spanish,
# Portuguese, Italian, Czech and Scandinavian letters dictation needs.
# digit: the ten ASCII digits; spoken numbers are formatted after cleanup.
# punct: the printable ASCII punctuation except the backtick, the inverted
# marks and symbols of Latin-1, hyphens and dashes, quotation marks, daggers
# and bullets, the ellipsis, the per mille sign and the euro sign.
# space: a space, a tab, a line feed, a carriage return or a no-break space.

root ::= piece+
piece ::= letter | digit | punct | space
letter ::= [a-zA-Z] | [À-ɏ]
digit ::= [0-9]
punct ::= [!-/] | [:-@] | [\[-\]] | [_^] | [{-~] | [¡-¿] | [‐-―] | [‘-‟] | [†-•] | […] | [‰] | [€]
space ::= [ ] | [\t] | [\n] | [\r] | [ ])GBNF");
    return grammar;
}

}  // namespace DictationCleanup
