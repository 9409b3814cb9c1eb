#pragma once

#include <QByteArrayView>
#include <QString>

// Outside text (a server's answer, a tool's output, an error that quotes
// them) on its way to where the owner reads it and may paste it on: the log
// and standard error, the kept failures and the note's box. Keys, tokens,
// passwords and cookies are taken out, and no control character is left to
// break a line or steer a terminal. The one cleaning all of them use.
namespace ShownText {

// Every credential, as servers, proxies, tools and tracebacks print it,
// becomes "[removed]", by kind rather than by spelling:
// - the value under a name that says credential (key, token, secret,
//   password, pass, pwd, auth, credential, cookie, session, signature, alone
//   or as a name's last part: "api_key", "X-Auth-Token", "clientSecret",
//   "JSESSIONID"), however it is written: "name=value", "name: value",
//   JSON, escaped and doubly escaped JSON, URL-encoded, an XML element or
//   attribute, a header with or without its colon, a command line's flag;
// - a token of a credential's shape after "Bearer" or "Basic";
// - the key formats of services ("sk-", "rk_live_", "hf_", "ghp_", "xoxb-",
//   "AKIA", "AIza", ...) where the rest has a key's shape;
// - the user and password of an address, a private key block, a JSON web
//   token.
// Whether a value is a credential follows from its name and its shape: a
// count ("Token: 512 of 4096"), a word in prose ("the key was not found",
// "Wrong password: try again"), a path, an address and a package name stay.
// Linear in the text's length; it never gives up part way.
QString withoutCredentials(const QString& text);

// A log line: without credentials, and every control, format, line or
// paragraph separator character shown as an escape ("\n", "\r", "\t",
// "\x1b", "\u202e", "\U000e0001"), so that it stays one line and writes
// no raw control to the file or a terminal.
QString logLine(const QString& text);

// logLine's escapes without its cleaning, for text known to hold no
// credential; it matches no pattern, so it can run where the cleaning
// cannot (the log's own messages about itself).
QString escapedControls(const QString& text);

// One line of plain text: without credentials, line breaks and tabs become
// spaces, other controls and format characters go, and runs of spaces
// become one; then cut to at most `limit` characters, an ellipsis last,
// never inside a character.
QString sentence(const QString& text, qsizetype limit);

// The part of an answer an error quotes: the first `limit` characters of
// `utf8` (a server's body, a tool's output) without credentials, cleaned
// before the cut so that a credential cut short still goes. Only the first
// 64 KiB are read: no credential runs on that long.
QString excerpt(QByteArrayView utf8, qsizetype limit);

}  // namespace ShownText
