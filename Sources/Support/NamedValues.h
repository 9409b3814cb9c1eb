#pragma once

#include <QString>

// The part of the cleaning of outside text (ShownText) that finds values by
// the names they stand under: every value under a name that says credential
// (key, token, secret, password, pass, pwd, auth, credential, cookie,
// session, signature, alone or as a name's last part, in other languages
// too; a name is read as its letters say it, in any case, full-width or
// camel case), however it is written, becomes "[removed]":
// - "name=value", "name: value", "name := value", "name => value",
//   "name ?= value", "name <- value", Markdown's "**name:** value", a
//   header with or without its colon (folded or continued onto the next
//   line), a command line's flag and its value, .netrc's "password";
// - in quotes of any writing: plain, escaped and doubly escaped JSON,
//   "\u0022", URL-encoded, an HTML entity, «», ‘’, “” and the like; an XML
//   element (with its namespace's prefix) or attribute;
// - a YAML value on the line under its name, or in a block scalar;
// - a pair that names its value: {"name": "X-Api-Key", "value": ...},
//   <add key="DbPassword" value="..."/>, <entry key="password">...</entry>;
// - names that say credential where they stand: a JSON web key's private
//   members ("d", "p", "q", "k", ...), an OAuth "code" in a query.
// Whether a value is a credential follows from its name and its shape
// (CredentialShapes): a count, a word in prose, a path, a variable and a
// keyboard shortcut stay. One pass, linear in the text's length.
namespace NamedValues {

QString removed(const QString& text);

}  // namespace NamedValues
