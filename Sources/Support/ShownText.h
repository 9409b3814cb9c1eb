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
//   "JSESSIONID", "client-key-data"; "Passwort", "contraseña"; read in any
//   case, full-width or camel case: "dbPassWord"), however it is written:
//   "name=value", "name: value", JSON, escaped and doubly escaped JSON,
//   "\u0022"-quoted, URL-encoded, in «», ‘’ or “” quotes, an XML element
//   (with its namespace: "<wsse:Password>") or attribute, a header with or
//   without its colon, folded or continued onto the next line, a command
//   line's flag, a YAML value under its name, Makefile's "?=", R's "<-",
//   Markdown's "**API key:**", a pair that names it ({"name": "X-Api-Key",
//   "value": ...}), SQL's "IDENTIFIED BY" and "PASSWORD '...'", .netrc's
//   "password", a JSON web key's private members, an OAuth code in a query
//   (NamedValues);
// - a token of a credential's shape after "Bearer" or "Basic", an
//   Authorization header's value whatever its scheme, a Digest response;
// - the password flags of the tools that have one ("mysql -pX",
//   "sshpass -p X", "docker login -p X", "keytool -storepass X",
//   "smbclient -U ann%X", "xfreerdp /p:X", "sqlplus scott/X@db");
// - SQL's "SET PASSWORD FOR ... = '...'", a .pgpass line's password, a
//   mail or file server's login in a trace ("PASS", "a001 LOGIN", "AUTH
//   PLAIN"), the address of a chat service's webhook, a bot's token in an
//   address's path;
// - the key formats of services ("sk-", "rk_live_", "hf_", "ghp_", "xoxb-",
//   "AKIA", "AIza", "AGE-SECRET-KEY-1", "HRKU-", "glc_", ...) where the rest
//   has a key's shape;
// - the password of an address, a user that is a token, a private key in
//   any armour (PEM, PGP, PuTTY, base64 of a PEM), a JSON web token.
// Whether a value is a credential follows from its name and its shape: a
// count ("Token: 512 of 4096"), a word in prose ("the key was not found",
// "Wrong password: try again"), a keyboard shortcut ("dictation key: F9"),
// a path, a variable ("${DB_PASSWORD}"), a contraction ("The password:
// it's on a sticky note"), an address's user alone and a package name stay.
// Linear in the text's length; it never gives up part way.
QString withoutCredentials(const QString& text);

// A log line: without credentials, and every control, format, line or
// paragraph separator character shown as an escape ("\n", "\r", "\t",
// "\x1b", "\u202e", "\U000e0001"), so that it stays one line and writes
// no raw control to the file or a terminal. A line past 16 KiB keeps its
// first 12 KiB and last 4 KiB and says how much is left out between.
QString logLine(const QString& text);

// logLine, whole however long: a line a job writes to standard error on
// purpose (its failure, its progress).
QString errorLine(const QString& text);

// logLine's escapes without its cleaning, for text known to hold no
// credential; it matches no pattern, so it can run where the cleaning
// cannot (the log's own messages about itself).
QString escapedControls(const QString& text);

// A line of a job's results on standard output: escapedControls, except
// that a tab stays a tab, which separates the line's fields.
QString outputLine(const QString& text);

// One line of plain text: without credentials, line breaks and tabs become
// spaces, other controls and format characters (outside the first plane
// too: tag characters, musical and shorthand format controls) go, and runs
// of spaces become one; then cut to at most `limit` characters, an
// ellipsis last, never inside a character.
QString sentence(const QString& text, qsizetype limit);

// The part of an answer an error quotes: the first `limit` characters of
// `utf8` (a server's body, a tool's output) without credentials, cleaned
// before the cut so that a credential cut short still goes. Only the first
// 64 KiB are read: no credential runs on that long.
QString excerpt(QByteArrayView utf8, qsizetype limit);

}  // namespace ShownText
