#pragma once

#include <QString>

// The part of the cleaning of outside text (ShownText) that finds values by
// the names they stand under: every value under a name that says credential
// (key, token, secret, password, pass, pwd, auth, credential, cookie,
// session, signature, alone or as a name's last part, in other languages
// too), however it is written, becomes "[removed]":
// - "name=value", "name: value", "name := value", "name => value", a
//   header with or without its colon, a command line's flag and its value;
// - in quotes of any writing: plain, escaped and doubly escaped JSON,
//   "\u0022", URL-encoded, an HTML entity; an XML element or attribute;
// - a YAML value on the line under its name, or in a block scalar;
// - a pair that names its value: {"name": "X-Api-Key", "value": ...},
//   <add key="DbPassword" value="..."/>, <entry key="password">...</entry>.
// Whether a value is a credential follows from its name and its shape
// (CredentialShapes): a count, a word in prose, a path, a variable and a
// keyboard shortcut stay. One pass, linear in the text's length.
namespace NamedValues {

QString removed(const QString& text);

}  // namespace NamedValues
