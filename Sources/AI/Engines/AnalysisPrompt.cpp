#include "AnalysisPrompt.h"

#include "AIEngineError.h"
#include "JSONDecoder.h"

#include <QTextBoundaryFinder>

namespace AnalysisPrompt {

namespace {

constexpr qsizetype kPromptTranscriptLimit = 60000;

// The instructions are sent as they stand: engines and shadow comparisons
// rely on every model seeing the same text.
const char kPromptSystemText[] = R"PROMPT(You analyze a diarized conversation transcript labeled with speaker ids (Mic, Remote 1, Remote 2, ...).
Return ONLY strict JSON with exactly these keys:
  "speaker_names": object mapping each speaker id present to a human name or a short stable label,
  "named_by_quote": object mapping each speaker id you gave a REAL name to the one sentence, copied word for word out of the transcript, that establishes that name (someone addressing them by it, or them introducing themselves). null for any id you could not name that way,
  "participants": array of the distinct human participant names,
  "title": a short (max 8 words) specific human title for this conversation,
  "summary": a concise 3-6 sentence summary of the conversation,
  "summary_evidence": array with one entry per sentence of "summary", in the same order: words a SPEAKER SAID in the transcript that support that sentence (at least 3 words from one turn), copied word for word from the turn. Never a sentence of your own summary. null for a sentence no single passage supports,
  "topics": array of 3-6 short topic tags (1-3 words each, lowercase) describing what this conversation is about,
  "commitments": array of promises made on this call, each an object {"speaker": the label of the turn holding the promise, exactly as written at the start of the turn (Mic, Remote 1, or a name when the transcript already carries names), "what": the promised action in a few words, in the transcript's main language, without the speaker's name, "quote": the words of the promise copied character for character out of THAT speaker's own turn}. [] when nobody promised anything,
  "project": the single best-matching project name from the PROJECTS list in the index, or null when none fits confidently,
  "kind": "journal", "idea", "meeting", or "other".
Rules:
- "topics" are themes, not people. No names, no generic tags like "conversation".
- "title" must be specific (who + what), never generic like "Voice note" or a transcript fragment. Use the transcript's main language. Never begin the title with "Call", "Call about", or "Conversation" — every note here is a call; the title is the topic itself ("X and Y", where X and Y stand for whatever THIS call was actually about; never "Call about X"). No worked example is given on purpose: a concrete example title gets copied onto calls it does not describe.
- Map a speaker to a REAL name only when it is clear (self-introduction, how others address them, or the owner's context) AND the name is literally present in the transcript text. Never take a speaker's name from the index alone. Otherwise map to "Speaker 1", "Speaker 2", ... (stable, one per distinct id).
- EVERY EXAMPLE BELOW USES THE PLACEHOLDER X, standing for whatever name the transcript actually contains. Read X as "the real name spoken here" and name people freely: naming them is the job, and a call full of "Speaker 1" helps nobody. The only thing forbidden is taking a name from these instructions instead of from the conversation, so a name that occurs here and not in the transcript is not a name on this call.
- DIRECT ADDRESS IS THE STRONGEST NAMING EVIDENCE, and it is often the only evidence a call gives you. If one speaker addresses another by name ("are you there, X?", "what do you think, X?", "X, can you see my screen?"), that names the OTHER speaker in the conversation, not the person speaking. Two of these across a long call is enough; do not hold out for a self-introduction, because on a call between people who already know each other nobody ever introduces themselves.
- ONLY DIRECT ADDRESS NAMES A SPEAKER. A name spoken ABOUT a person in the third person ("I talked to X", "X said fifty thousand", "what X sent yesterday") says that person is being DISCUSSED, and it is usually evidence they are NOT here: nobody tells X what X told them, and nobody asks X what X said. Weigh every third-person mention at ZERO for speaker identity, exactly like a name used as a label for a thing (a file, a branch, a chat session, a machine). A single "are you there, X?" outweighs any number of mentions of X.
- SHOW THE LINE THAT NAMES THEM. Every real name in "speaker_names" needs its sentence in "named_by_quote", copied out of the transcript character for character, not paraphrased or tidied. The line must come from SOMEBODY ELSE'S turn, because it is the other people on the call who address someone by name; a speaker's own words cannot name him, and a speaker discussing an absent person is not introducing himself. Both rules are checked against the transcript, so an invented, approximate, or self-quoted line loses the name. If you cannot find the line, you do not have the name: use "Speaker 1", "Speaker 2", and that is a perfectly good answer.
- Never output a name you are unsure of. A name is either clear enough to write plainly or it is not a name yet: never hedge one with a question mark, "maybe", "possibly", or brackets. An uncertain speaker is "Speaker 1", and an uncertain person simply does not go in participants.
- "participants" are the people who SPOKE ON this call. Someone the call talks about is not a participant, however often they come up.
- A commitment is a speaker saying that HE or HIS SIDE will do something concrete after this call (send, check, prepare, call back, pay, book, decide). Not a wish, a suggestion, a question, something already done during the call, or something an absent person will do. The "quote" is checked against the transcript: it must sit inside one turn of the speaker you name, word for word, so a promise you cannot quote that way is left out. Most calls hold zero to five.
- "project" comes ONLY from the index's project names, verbatim; null beats a guess.
- "summary", "title", and "topics" must be built ONLY from what is said in the transcript. NEVER import places, plans, projects, or facts that appear in the index or project context but not in the transcript; the index is reference material for recognizing names, not content. NEVER reuse another note's description from the index. If the transcript is thin or garbled, summarize honestly what little was said.
- Do NOT invent names. Do NOT include people who are only mentioned but were not present.
- Write the summary in the main language of the transcript.
- EVERY SUMMARY SENTENCE GETS A RECEIPT in "summary_evidence": what somebody actually said on the call that supports it, copied character for character out of a transcript turn, spoken words only (no speaker label, no timestamp). A receipt is the speaker's words, never your summary's: repeating your own summary sentence there is thrown away, exactly like a paraphrased, translated or invented passage, because every receipt is checked against the transcript.
No prose, no code fence: output the raw JSON object only.)PROMPT";

}  // namespace

const QString& system() {
    static const QString text = QString::fromUtf8(kPromptSystemText);
    return text;
}

qsizetype characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString firstCharacters(const QString& text, qsizetype count) {
    if (text.size() <= count) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) return text;
        end = next;
        ++seen;
    }
    return text.left(end);
}

std::optional<QString> measuredLanguage(const QString& text) {
    const qsizetype characters = characterCount(text);
    if (characters < 200) return std::nullopt;
    static const QString letters = QString::fromUtf8("ąćęłńóśżźĄĆĘŁŃÓŚŻŹ");
    qsizetype polish = 0;
    for (const QChar c : text)
        if (letters.contains(c)) ++polish;
    if (double(polish) * 1000.0 / double(characters) >= 10.0) return QStringLiteral("Polish");
    return std::nullopt;
}

QString user(const AnalysisRequest& request) {
    QStringList sections;
    sections << QStringLiteral("OWNER (whose Mac recorded this; almost always a participant): ") + request.ownerName;
    if (request.channelSplit) {
        sections << QStringLiteral("CHANNEL FACT (authoritative): this is a call recording from OWNER's computer. "
                                   "Speaker id \"Mic\" is OWNER's own microphone channel and is DEFINITELY ") +
                        request.ownerName +
                        QStringLiteral(". \"Remote ...\" ids are the other side of the call and are NOT ") +
                        request.ownerName + QStringLiteral(".");
    }
    sections << QStringLiteral("OWNER'S LIBRARY INDEX (the app's map of projects, people, and notes. Use ONLY to "
                               "recognize which real person a speaker is, to spell names and projects correctly, "
                               "and to pick \"project\". Never invent participants from it):\n") +
                    request.indexMarkdown;
    if (!request.projectContext.isEmpty())
        sections << QStringLiteral("PROJECT CONTEXT (full pages, same rules):\n") + request.projectContext;
    sections << QStringLiteral("TITLE HINT: ") + (request.label.isEmpty() ? QStringLiteral("(none)") : request.label);
    if (!request.eventTitle.isEmpty()) {
        sections << QStringLiteral("CALENDAR EVENT TITLE (a second title hint: OWNER's calendar entry this call "
                                   "overlapped. It may be generic or stale; \"title\" must still describe what "
                                   "THIS call was about): ") +
                        request.eventTitle;
    }
    if (!request.invitees.isEmpty()) {
        sections << QStringLiteral("INVITEES (the other people on that calendar invite, OWNER excluded. Use ONLY to "
                                   "recognize and correctly spell a name that is actually spoken in the transcript. "
                                   "Being invited is NOT evidence that someone spoke or even joined: every naming "
                                   "rule in your instructions still applies, a real name still needs its quoted "
                                   "line from SOMEBODY ELSE'S turn, and an invitee nobody addresses stays \"Speaker "
                                   "N\" and stays out of \"participants\"): ") +
                        request.invitees.join(QStringLiteral(", "));
    }
    if (!request.guidance.isEmpty()) {
        sections << QStringLiteral("OWNER'S GUIDANCE (authoritative: OWNER wrote this after reading this call, and "
                                   "it outranks your own reading of the transcript wherever the two disagree. Apply "
                                   "it to the summary, the title, the topics and the speaker names; never mention "
                                   "that guidance was given):\n") +
                        request.guidance;
    }
    const QString excerpt = firstCharacters(request.transcript, kPromptTranscriptLimit);
    if (const auto language = measuredLanguage(excerpt)) {
        sections << QStringLiteral("TRANSCRIPT LANGUAGE (measured, authoritative): ") + *language +
                        QStringLiteral(". Write \"title\", \"summary\" and each commitment's \"what\" in ") +
                        *language + QStringLiteral(".");
    }
    const bool truncated = excerpt.size() < request.transcript.size();
    sections << QStringLiteral("DIARIZED TRANSCRIPT") + (truncated ? QStringLiteral(" (truncated)") : QString()) +
                    QStringLiteral(":\n") + excerpt;
    return sections.join(QStringLiteral("\n\n"));
}

CallAnalysis parse(const QString& reply) {
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    const qsizetype close = reply.lastIndexOf(QLatin1Char('}'));
    if (open < 0 || close < 0 || close < open) throw AIEngineError::badResponse(QStringLiteral("no JSON object in output"));
    try {
        return CallAnalysis::fromJson(JSONDecoder::parse(reply.mid(open, close - open + 1).toUtf8()));
    } catch (const JSONDecodingError& error) {
        throw AIEngineError::badResponse(QStringLiteral("JSON decode failed: ") + error.description());
    }
}

}  // namespace AnalysisPrompt
