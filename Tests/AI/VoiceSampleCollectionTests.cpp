// Turning past call notes into voice bench samples.
#include "VoiceBench.h"

#include "NoteParser.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

QString collectionNote(const char* frontMatter) {
    return s("---\naudio: a.m4a\n") + s(frontMatter) + s("\n---\n\n## Conversation\n\n**Anna Berg** [00:00:01]: hi\n");
}

TEST(VoiceSampleCollection, EvidenceOfANameAsWritten) {
    using E = VoiceBench::Evidence;
    struct Case {
        const char* name;
        const char* frontMatter;
        const char* speaker;
        E expected;
    } cases[] = {
        {"confirmed, with the label it had before", R"j(named_by: {"Anna Berg":"confirmed by owner (was Remote 1)"})j",
         "Anna Berg", E::ownerConfirmed},
        {"any other reason, even when the analysis listed the name",
         "named_by: {\"Anna Berg\":\"quote: I'm Anna\"}\nparticipants_auto: [Anna Berg]", "Anna Berg", E::quoteGrounded},
        {"the reason's case matters", R"j(named_by: {"Anna Berg":"Confirmed by owner"})j", "Anna Berg", E::quoteGrounded},
        {"only the analysis's list", "participants_auto: [Bob, Anna Berg]", "Anna Berg", E::modelNamed},
        {"typed by the owner", "participants_auto: [Bob]", "Anna Berg", E::manual},
        {"keys compare exactly", R"j(named_by: {"anna berg":"confirmed by owner"})j", "Anna Berg", E::manual},
        {"a map that is not all strings counts as none", R"j(named_by: {"Anna Berg":"confirmed by owner","x":1})j",
         "Anna Berg", E::manual},
        {"a map that is not JSON", "named_by: Anna Berg", "Anna Berg", E::manual},
    };
    for (const Case& c : cases) {
        const QString note = collectionNote(c.frontMatter);
        const QStringList participants = NoteParser::listInline(note, s("participants_auto"));
        EXPECT_EQ(VoiceBench::evidence(s(c.speaker), VoiceBench::namedBy(note), participants), c.expected) << c.name;
    }
}

}  // namespace
