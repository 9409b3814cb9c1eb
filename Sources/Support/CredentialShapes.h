#pragma once

#include <QString>
#include <QStringView>

// What a value looks like, for the cleaning of outside text (ShownText):
// whether it has the shape of a generated key, of a word, a count, a path,
// a keyboard shortcut or a placeholder. Shapes only: which name a value
// stands under, and so how much its shape must say, is NamedValues' part.
namespace CredentialShapes {

// What a removed credential becomes.
inline const QString kRemoved = QStringLiteral("[removed]");

// A literal's view, its length known without reading it.
template <size_t N>
constexpr QStringView literal(const char16_t (&text)[N]) {
    return QStringView(text, qsizetype(N - 1));
}

inline bool asciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
inline bool asciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The same letters, whatever their case.
inline bool sameLetters(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        if (x >= 0x80 || y >= 0x80) return a.compare(b, Qt::CaseInsensitive) == 0;
        if ((x | 0x20) != (y | 0x20) || !asciiLetter(QChar(x))) return false;
    }
    return true;
}

bool hexDigit(QChar c);
int hexValue(QChar c);

// A run of letters a person could say: its letter pairs are those of
// words (one odd pair allowed), with vowels among them and no longer run
// of consonants than words have. Of random small letters, about one in
// forty passes; of a dictionary's words, all but about one in three hundred.
bool wordLike(QStringView letters);
// A word as prose has it: letters in one case, or a capital first, or
// capitals and a plural "s" ("APIs").
bool ordinaryWord(QStringView v);
// A count, a size or a port: "512", "4096", "1.5".
bool shortNumber(QStringView v);
// A folder or file a variable names ("PWD=/home/ann/src"): words between slashes.
bool pathLike(QStringView v);
// Words that say there is no value, or one already hidden, or a variable
// that stands for it ("$DB_PASSWORD", "${TOKEN}", "${{ secrets.TOKEN }}").
bool placeholder(QStringView v);
// What a generated key looks like: the characters keys are written in,
// and letters mixed with digits, with case changes or with the signs of an
// encoding, or a long run of letters no one could say.
bool keyLike(QStringView v);
// A generated part somewhere in a value written with other signs around it
// ("s%3AJmQ0aV2wX9bK8rT1yU3i.abc", "id:Zq7xK2pL9wR4mT8v"): a run of at least
// twelve key characters with a key's shape.
bool holdsKeyPart(QStringView v);
// The rest of a service's key ("sk-", "hf_"): long, in a key's characters
// and shape, with a part no one would name a thing ("sk-learn-pipeline" and
// "hf-1-movies-191007bj" are packages).
bool serviceKeyBody(QStringView body);
// How often letters turn to digits and back ("a1b2" turns three times).
qsizetype letterDigitTurns(QStringView v);
// A key's bytes in base64url, as a JSON web key holds them: sixteen or
// more of its characters and nothing else.
bool base64UrlKey(QStringView v);
// A key with nothing but blanks before it ("x-api-key Zq7xK2pL9w", "api
// key ..."), where prose also stands: letters and digits mixed all along,
// or long ("OAuth 2.0/OIDC" is a version and a name).
bool spacedKeyLike(QStringView v);
// A password a person chose, with nothing but blanks before it ("password
// hunter2"), where prose also stands: letters with digits or signs, as
// sites ask for, and no word, count, path or version.
bool spacedPasswordLike(QStringView v);
// After "Bearer": a token of eight or more with a key's shape, or letters
// that are no word ("AbCdEfGhIjKl", not "OpenStack").
bool bearerCredential(QStringView v);
// After "Basic": base64 of a user, a ":" and a password, whatever its
// letters ("dXNlcjpwYXNz"), not a word or a name ("basic launchctl").
bool basicCredential(QStringView v);
// A key of the keyboard or a combination ("F9", "Ctrl+Shift+Space",
// "Super+D"): what a shortcut's setting holds under the name "key".
bool shortcutLike(QStringView v);

}  // namespace CredentialShapes
