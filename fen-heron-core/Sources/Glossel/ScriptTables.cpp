#include "ScriptTables.h"

namespace ScriptTables {

const std::map<Script, QString>& decisive() {
    static const std::map<Script, QString> table{
        {Script::armenian, QStringLiteral("hy")}, {Script::cherokee, QStringLiteral("chr")},
        {Script::ethiopic, QStringLiteral("am")}, {Script::georgian, QStringLiteral("ka")},
        {Script::greek, QStringLiteral("el")},    {Script::gujarati, QStringLiteral("gu")},
        {Script::gurmukhi, QStringLiteral("pa")}, {Script::han, QStringLiteral("zh")},
        {Script::hangul, QStringLiteral("ko")},   {Script::hebrew, QStringLiteral("he")},
        {Script::hiragana, QStringLiteral("ja")}, {Script::kannada, QStringLiteral("kn")},
        {Script::katakana, QStringLiteral("ja")}, {Script::khmer, QStringLiteral("km")},
        {Script::lao, QStringLiteral("lo")},      {Script::malayalam, QStringLiteral("ml")},
        {Script::mongolian, QStringLiteral("mn")}, {Script::myanmar, QStringLiteral("my")},
        {Script::oriya, QStringLiteral("or")},    {Script::sinhala, QStringLiteral("si")},
        {Script::syriac, QStringLiteral("syr")},  {Script::tamil, QStringLiteral("ta")},
        {Script::telugu, QStringLiteral("te")},   {Script::thaana, QStringLiteral("dv")},
        {Script::thai, QStringLiteral("th")},     {Script::tibetan, QStringLiteral("bo")},
    };
    return table;
}

const std::map<Script, QStringList>& narrowing() {
    static const std::map<Script, QStringList> table{
        {Script::arabic, {QStringLiteral("ar"), QStringLiteral("fa"), QStringLiteral("ur"), QStringLiteral("ug")}},
        {Script::bengali, {QStringLiteral("bn"), QStringLiteral("as")}},
        {Script::cyrillic,
         {QStringLiteral("ru"), QStringLiteral("uk"), QStringLiteral("bg"), QStringLiteral("sr"), QStringLiteral("mk"),
          QStringLiteral("be"), QStringLiteral("kk"), QStringLiteral("ky")}},
        {Script::devanagari, {QStringLiteral("hi"), QStringLiteral("mr"), QStringLiteral("ne")}},
    };
    return table;
}

}  // namespace ScriptTables
