// What the one cleaning of outside text costs, and how well it tells a
// credential from ordinary text, on far more than its tests show.
//
// Cost: the worst input a server or a tool could send, 64 KiB shaped against
// each of its steps. Every log line, kept failure and quoted answer goes
// through it, so no input may take more than a few milliseconds. After the
// 64 KiB comes a line with the characters the steps look for first (so none
// is skipped for want of them) and a credential: each row says whether it
// still went, since a step that gives up part way would leave it.
//
// Judgement: a table of thousands of credentials, each kind of name in each
// quoting and encoding and each value shape, inside prose, and of ordinary
// texts built round the same words; the share of credentials left and of
// ordinary texts changed. Then held-out data that the cleaning was not tuned
// on: other names and value shapes, the words of /usr/share/dict/words after
// "Bearer", "Basic", "key" and "token", and the lines of any text files
// given (one ordinary text a line: package names, their summaries).
//   build/release/bench/shown_text_bench [--repeats N] [ordinary-text files...]
#include "ShownText.h"

#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr qsizetype kSize = 64 * 1024;

// `piece` again and again up to 64 KiB, after `head`.
QString repeated(const QString& head, const QString& piece) {
    QString text = head;
    text.reserve(kSize + piece.size());
    while (text.size() < kSize) text += piece;
    text.truncate(kSize);
    return text;
}

QString randomOf(QRandomGenerator& random, const char* alphabet, qsizetype length) {
    const auto size = int(std::strlen(alphabet));
    QString text;
    text.reserve(length);
    while (text.size() < length) text += QLatin1Char(alphabet[random.bounded(size)]);
    return text;
}

const char* const kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* const kBase62 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char* const kHex = "0123456789abcdef";
const char* const kLower = "abcdefghijklmnopqrstuvwxyz";
const char* const kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

QString base64Blob() {
    QRandomGenerator random(7);
    return randomOf(random, kBase64, kSize);
}

struct Input {
    const char* name;
    QString text;
};

std::vector<Input> worstInputs() {
    const QString a = QStringLiteral("a");
    return {
        {"one alphanumeric word", repeated({}, QStringLiteral("a1b2c3d4"))},
        {"a-a-a-a", repeated({}, QStringLiteral("a-"))},
        {"a.a_a-a", repeated({}, QStringLiteral("a.a_a-"))},
        {"key= fragments", repeated({}, QStringLiteral("key="))},
        {"session=session=", repeated({}, QStringLiteral("session="))},
        {"session:session:", repeated({}, QStringLiteral("session:"))},
        {"x_key x_key", repeated({}, QStringLiteral("x_key "))},
        {"key key key", repeated({}, QStringLiteral("key "))},
        {"--token --token", repeated({}, QStringLiteral("--token "))},
        {"api_key: \" fragments", repeated({}, QStringLiteral("api_key: \""))},
        {"session: \" fragments", repeated({}, QStringLiteral("session: \"a "))},
        {"quoted, never closed", repeated(QStringLiteral("password: \""), a)},
        {"quoted stars, never closed", repeated(QStringLiteral("password: \""), QStringLiteral("*"))},
        {"escaped quote, never closed", repeated(QStringLiteral("\\\"api_key\\\":\\\""), QStringLiteral("a\\"))},
        {"doubly escaped fragments", repeated({}, QStringLiteral("{\\\\\\\"key\\\\\\\": \\\\\\\""))},
        {"backslashes before quotes", repeated(QStringLiteral("\"password\": \""), QStringLiteral("\\\\\\\\\\\\\\\"a"))},
        {"single quote, never closed", repeated(QStringLiteral("'secret': '"), QStringLiteral("a\\'"))},
        {"URL-encoded JSON fragments", repeated({}, QStringLiteral("%22token%22%3A%22"))},
        {"URL-encoded quote, never closed", repeated(QStringLiteral("%22token%22%3A%22"), QStringLiteral("a%5C"))},
        {"<password> fragments", repeated({}, QStringLiteral("<password>"))},
        {"<password>, never closed", repeated(QStringLiteral("<password>"), a)},
        {"&quot;key&quot; fragments", repeated({}, QStringLiteral("&quot;key&quot;: &quot;"))},
        {"\\u0026 and \\n escapes", repeated({}, QStringLiteral("\\u0026\\n"))},
        {"%HH escapes", repeated({}, QStringLiteral("%3D%22"))},
        {"base64 blob", base64Blob()},
        {"Bearer base64", QStringLiteral("Bearer ") + base64Blob()},
        {"bearer bearer", repeated({}, QStringLiteral("bearer "))},
        {"Bearer letters", repeated(QStringLiteral("Bearer "), QStringLiteral("abcd"))},
        {"eyJ-eyJ", repeated({}, QStringLiteral("eyJ-"))},
        {"eyJ.eyJ", repeated({}, QStringLiteral("eyJaaaaaaaa."))},
        {"a JWT's first part, then eyJ-eyJ", repeated(QStringLiteral("eyJaaaaaaaa."), QStringLiteral("eyJ-"))},
        {"sk-sk", repeated({}, QStringLiteral("sk- "))},
        {"sk- and a long body", repeated(QStringLiteral("sk-"), QStringLiteral("a1-"))},
        {"a.a.a.a", repeated({}, QStringLiteral("a."))},
        {"a long name", repeated({}, QStringLiteral("aBc"))},
        {"a://a://", repeated({}, QStringLiteral("a://"))},
        {"http://a:b", repeated({}, QStringLiteral("http://a:b "))},
        {"x://a:/ without @", repeated(QStringLiteral("x://a:"), QStringLiteral("/b"))},
        {"x://a:80/ without @", repeated(QStringLiteral("x://a:80/"), QStringLiteral("b"))},
        {"--token --token", repeated({}, QStringLiteral("--a-b-c-"))},
        {"--user a:", repeated({}, QStringLiteral("--user a:"))},
        {"?key=&key=", repeated({}, QStringLiteral("?key=&"))},
        {"Cookie: a", repeated(QStringLiteral("Cookie: "), a)},
        {"password, then spaces", repeated(QStringLiteral("password"), QStringLiteral(" "))},
        {"basic, then letters", repeated(QStringLiteral("basic "), a)},
        {"private key, never ended", repeated(QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n"), QStringLiteral("MIIE\n"))},
        {"BEGIN BEGIN", repeated({}, QStringLiteral("-----BEGIN "))},
        {"controls", repeated({}, QStringLiteral("\x1b[31m\n"))},
    };
}

double bestMs(const std::function<QString()>& run, int repeats, QString& result) {
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        result = run();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

bool costs(int repeats) {
    const QString secret = QStringLiteral("\n@ . : / = %3d\n api_key=Mango72");
    std::printf("%-34s %10s %10s %11s %10s  %s\n", "64 KiB of", "clean ms", "logLine ms", "sentence ms", "excerpt ms",
                "credential after it");
    double worst = 0;
    bool leaked = false;
    for (const Input& input : worstInputs()) {
        const QString text = input.text + secret;
        const QByteArray utf8 = text.toUtf8();
        QString cleaned, line, sentence, excerpt;
        const double clean = bestMs([&] { return ShownText::withoutCredentials(text); }, repeats, cleaned);
        const double log = bestMs([&] { return ShownText::logLine(text); }, repeats, line);
        const double said = bestMs([&] { return ShownText::sentence(text, 400); }, repeats, sentence);
        // The excerpt reads 64 KiB: the credential past them is never shown.
        const double quoted = bestMs([&] { return ShownText::excerpt(utf8, 400); }, repeats, excerpt);
        const bool kept = cleaned.contains(QStringLiteral("Mango72")) || line.contains(QStringLiteral("Mango72"));
        leaked = leaked || kept;
        worst = std::max({worst, clean, log, said, quoted});
        std::printf("%-34s %10.2f %10.2f %11.2f %10.2f  %s\n", input.name, clean, log, said, quoted,
                    kept ? "KEPT" : "removed");
    }
    std::printf("worst: %.2f ms\n\n", worst);
    return !leaked;
}

// ---- The table of forms ---------------------------------------------------

// A credential in its text: what must not be shown, in the words around it,
// and the words after it that must stay.
struct Credential {
    QString text;
    QString value;
    QString after;
};

enum class NameKind { Chosen, Generated };  // a password or a key

struct Name {
    QString name;
    NameKind kind;
};

// The quotings and encodings a value comes in. {n} is the name, {v} the value.
struct Shape {
    const char* form;
    QString pattern;
    bool anyValue;  // a chosen word is a credential here too, not only a generated key
};

std::vector<Shape> shapes() {
    auto s = [](const char* text) { return QString::fromUtf8(text); };
    return {
        {"name=value", s("{n}={v}"), true},
        {"name = value", s("{n} = {v}"), true},
        {"name: value", s("{n}: {v}"), false},
        {"name:=value", s("{n}:={v}"), true},
        {"name => value", s("'{n}' => '{v}'"), true},
        {"JSON", s("{\"{n}\": \"{v}\", \"n\": 1}"), true},
        {"JSON, tight", s("{\"id\":2,\"{n}\":\"{v}\"}"), true},
        {"single-quoted", s("{'{n}': '{v}'}"), true},
        {"escaped JSON", s("\"{\\\"{n}\\\": \\\"{v}\\\"}\""), true},
        {"doubly escaped JSON", s("{\\\\\\\"{n}\\\\\\\": \\\\\\\"{v}\\\\\\\"}"), true},
        {"query", s("https://h.example/x?a=1&{n}={v}&b=2"), true},
        {"URL-encoded =", s("next=%2Fcb%3F{n}%3D{v}%26b%3D2"), true},
        {"URL-encoded JSON", s("q=%7B%22{n}%22%3A%22{v}%22%7D"), true},
        {"URL-encoded JSON, spaced", s("q=%7B%22{n}%22%3A%20%22{v}%22%7D"), true},
        {"XML element", s("<r><{n}>{v}</{n}></r>"), true},
        {"XML attribute", s("<r {n}=\"{v}\" a=\"1\"/>"), true},
        {"HTML-escaped JSON", s("{&quot;{n}&quot;: &quot;{v}&quot;}"), true},
        {"a flag and its value", s("tool --{n} {v} --verbose"), true},
        {"a flag with its value", s("tool --{n}={v}"), true},
        {"a header without a colon", s("sent {n} {v} upstream"), false},
        {"YAML", s("cfg:\n  {n}: {v}\n  host: x"), true},
        {"an exported variable", s("export {N}={v}"), true},
    };
}

QString filled(const QString& pattern, const QString& name, const QString& value) {
    QString text = pattern;
    text.replace(QStringLiteral("{N}"), name.toUpper().replace(u'-', u'_'));
    text.replace(QStringLiteral("{n}"), name);
    return text.replace(QStringLiteral("{v}"), value);
}

// Generated values of many shapes; chosen ones too for the names of passwords.
QStringList generatedValues(QRandomGenerator& random) {
    QStringList values;
    for (int i = 0; i < 3; ++i) {
        values << randomOf(random, kBase62, 20 + random.bounded(28)) << randomOf(random, kHex, 32)
               << randomOf(random, kBase64, 24 + random.bounded(20)) + QStringLiteral("==")
               << randomOf(random, kLetters, 16 + random.bounded(16)) << randomOf(random, kLower, 20)
               << randomOf(random, kHex, 8) + u'-' + randomOf(random, kHex, 4) + u'-' + randomOf(random, kHex, 4) +
                      u'-' + randomOf(random, kHex, 12)
               << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + randomOf(random, kBase62, 24) + u'.' +
                      randomOf(random, kBase62, 20);
    }
    return values;
}

QStringList chosenValues(QRandomGenerator& random, const QStringList& words) {
    QStringList values;
    for (int i = 0; i < 6; ++i) {
        const QString word = words.at(random.bounded(int(words.size())));
        values << word + QString::number(random.bounded(10, 9999)) << word + u'!' + QString::number(random.bounded(100))
               << word.left(1).toUpper() + word.mid(1) + QStringLiteral("#7");
    }
    return values;
}

// The service key formats with bodies of their usual lengths.
QStringList serviceKeys(QRandomGenerator& random) {
    QStringList keys;
    for (int i = 0; i < 4; ++i) {
        keys << QStringLiteral("sk-proj-") + randomOf(random, kBase62, 48)
             << QStringLiteral("sk-ant-api03-") + randomOf(random, kBase62, 80)
             << QStringLiteral("sk-or-v1-") + randomOf(random, kHex, 64) << QStringLiteral("sk-") + randomOf(random, kBase62, 48)
             << QStringLiteral("sk_live_") + randomOf(random, kBase62, 99) << QStringLiteral("rk_live_") + randomOf(random, kBase62, 99)
             << QStringLiteral("pk_test_") + randomOf(random, kBase62, 99) << QStringLiteral("hf_") + randomOf(random, kLetters, 34)
             << QStringLiteral("ghp_") + randomOf(random, kBase62, 36) << QStringLiteral("gho_") + randomOf(random, kBase62, 36)
             << QStringLiteral("ghs_") + randomOf(random, kBase62, 36)
             << QStringLiteral("github_pat_") + randomOf(random, kBase62, 22) + u'_' + randomOf(random, kBase62, 59)
             << QStringLiteral("xoxb-") + randomOf(random, "0123456789", 12) + u'-' + randomOf(random, "0123456789", 13) +
                    u'-' + randomOf(random, kBase62, 24)
             << QStringLiteral("xoxp-") + randomOf(random, "0123456789", 12) + u'-' + randomOf(random, kBase62, 32)
             << QStringLiteral("AKIA") + randomOf(random, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16)
             << QStringLiteral("AIza") + randomOf(random, kBase62, 35) << QStringLiteral("glpat-") + randomOf(random, kBase62, 20)
             << QStringLiteral("gsk_") + randomOf(random, kBase62, 52) << QStringLiteral("npm_") + randomOf(random, kBase62, 36)
             << QStringLiteral("r8_") + randomOf(random, kBase62, 37) << QStringLiteral("xai-") + randomOf(random, kBase62, 80)
             << QStringLiteral("pplx-") + randomOf(random, kBase62, 48) << QStringLiteral("whsec_") + randomOf(random, kBase62, 32);
    }
    return keys;
}

const QStringList kSentenceWords = {
    QStringLiteral("harbour"), QStringLiteral("pencil"), QStringLiteral("orange"), QStringLiteral("violet"),
    QStringLiteral("sunset"),  QStringLiteral("marble"), QStringLiteral("kettle"), QStringLiteral("garden")};

// Each credential once in a line of prose: "request failed: ... (HTTP 401)".
std::vector<Credential> credentials(const std::vector<Name>& names, const QStringList& generated, const QStringList& chosen,
                                    const QStringList& services) {
    std::vector<Credential> table;
    for (const Shape& shape : shapes()) {
        for (const Name& name : names) {
            const bool flag = QString::fromUtf8(shape.form).contains(QStringLiteral("flag"));
            QString n = name.name;
            if (flag) n = n.toLower().replace(u'_', u'-');
            QStringList values = generated;
            if (name.kind == NameKind::Chosen && shape.anyValue) values += chosen;
            for (const QString& value : values)
                table.push_back({QStringLiteral("request failed: ") + filled(shape.pattern, n, value) +
                                     QStringLiteral(" (HTTP 401)"),
                                 value, QStringLiteral(" (HTTP 401)")});
        }
    }
    for (const QString& key : services) {
        table.push_back({QStringLiteral("using ") + key + QStringLiteral(" for the call"), key, QStringLiteral(" for the call")});
        table.push_back({QStringLiteral("Incorrect API key provided: ") + key + QStringLiteral(". Retry"), key,
                         QStringLiteral(". Retry")});
    }
    for (const QString& value : generated) {
        table.push_back({QStringLiteral("Authorization: Bearer ") + value + QStringLiteral("\r\nAccept: */*"), value,
                         QStringLiteral("Accept: */*")});
        table.push_back({QStringLiteral("retrying with Bearer ") + value + QStringLiteral(" now"), value, QStringLiteral(" now")});
    }
    for (const QString& value : chosen) {
        const QString basic = QStringLiteral("ann:") + value;
        const QString encoded = QString::fromLatin1(basic.toUtf8().toBase64());
        table.push_back({QStringLiteral("sent Basic ") + encoded + QStringLiteral(" to the proxy"), encoded,
                         QStringLiteral(" to the proxy")});
        table.push_back({QStringLiteral("https://ann:") + value + QStringLiteral("@proxy.example:3128/x refused"), value,
                         QStringLiteral("@proxy.example:3128/x refused")});
    }
    return table;
}

// Ordinary texts round the same words: a person reads none as a credential.
QStringList ordinaryTexts(QRandomGenerator& random, const QStringList& words) {
    const QStringList templates = {
        QStringLiteral("the key was not found: {w}"),
        QStringLiteral("token limit reached after {d} tokens"),
        QStringLiteral("Token: {d} of {d}"),
        QStringLiteral("tokens: {d}/{d}, key: {w}"),
        QStringLiteral("max_tokens={d} num_ctx={d}"),
        QStringLiteral("{\"eos_token_id\": {d}, \"bos_token\": {d}, \"max_tokens\": {d}}"),
        QStringLiteral("--token-limit {d} --keep-alive {d}m"),
        QStringLiteral("session {d} of {d} ended"),
        QStringLiteral("Session expired, please log in again ({w})"),
        QStringLiteral("Bearer token missing for {w}"),
        QStringLiteral("Basic authentication required by {w}"),
        QStringLiteral("WWW-Authenticate: Bearer realm=\"{w}\", error=\"invalid_token\""),
        QStringLiteral("the api key for {w} is not set"),
        QStringLiteral("Wrong password: try {w} again"),
        QStringLiteral("password authentication failed for user \"{w}\""),
        QStringLiteral("The password must be at least {d} characters"),
        QStringLiteral("Could not find key '{w}' in config"),
        QStringLiteral("KeyError: '{w}'"),
        QStringLiteral("signature mismatch in {w}.gguf"),
        QStringLiteral("http://127.0.0.1:{d}/v1/models/{w}@sha256:{h}"),
        QStringLiteral("http://localhost:{d}/api/pull answered {d}"),
        QStringLiteral("https://huggingface.co/{w}/{w}/resolve/main/ggml-{w}.bin"),
        QStringLiteral("ollama pull {w}:{d}b"),
        QStringLiteral("pip install sk-{w}-{w} hf_{w} pk_{w}"),
        QStringLiteral("PWD=/home/{w}/src OLDPWD=/home/{w}"),
        QStringLiteral("password_file=/run/secrets/{w}_password"),
        QStringLiteral("keyboard layout {w}, hotkey Ctrl+Space"),
        QStringLiteral("sha256 {h}{h}"),
        QStringLiteral("Request ID: Root=1-{h}"),
        QStringLiteral("task_id={d} tokenizer: {w} token_type: bearer"),
        QStringLiteral("elevenlabs key: The key was refused ({w})"),
        QStringLiteral("auth: required, session: {w}"),
        QStringLiteral("cookies are off in {w}"),
    };
    QStringList texts;
    for (int round = 0; round < 40; ++round) {
        for (QString text : templates) {
            while (text.contains(QStringLiteral("{w}")))
                text.replace(text.indexOf(QStringLiteral("{w}")), 3, words.at(random.bounded(int(words.size()))));
            while (text.contains(QStringLiteral("{d}")))
                text.replace(text.indexOf(QStringLiteral("{d}")), 3, QString::number(random.bounded(1, 65536)));
            while (text.contains(QStringLiteral("{h}")))
                text.replace(text.indexOf(QStringLiteral("{h}")), 3, randomOf(random, kHex, 8));
            texts << text;
        }
    }
    return texts;
}

// How many credentials stay and how many ordinary texts change, with the
// first few of each; the time per line through the log line and the sentence.
void judge(const char* what, const std::vector<Credential>& table, const QStringList& ordinary) {
    qsizetype kept = 0, changed = 0, eaten = 0;
    QStringList keptShown, changedShown, eatenShown;
    const auto start = std::chrono::steady_clock::now();
    for (const Credential& c : table) {
        const QString line = ShownText::logLine(c.text);
        const QString sentence = ShownText::sentence(c.text, 4000);
        if (line.contains(c.value) || sentence.contains(c.value)) {
            ++kept;
            if (keptShown.size() < 6) keptShown << ShownText::escapedControls(c.text);
        }
        if (!line.contains(ShownText::escapedControls(c.after)) || !sentence.contains(c.after.simplified())) {
            ++eaten;
            if (eatenShown.size() < 6) eatenShown << ShownText::escapedControls(c.text) + QStringLiteral("  ->  ") + line;
        }
    }
    for (const QString& text : ordinary) {
        if (ShownText::logLine(text) != ShownText::escapedControls(text) ||
            ShownText::sentence(text, 4000) != text.simplified()) {
            ++changed;
            if (changedShown.size() < 6) changedShown << ShownText::escapedControls(text) + QStringLiteral("  ->  ") + ShownText::logLine(text);
        }
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    const qsizetype lines = qsizetype(table.size()) + ordinary.size();
    std::printf("%s: %lld credentials, %lld kept (%.2f%%), %lld with the text after them eaten; %lld ordinary texts, "
                "%lld changed (%.2f%%); %.1f us a text\n",
                what, (long long)table.size(), (long long)kept, table.empty() ? 0.0 : 100.0 * kept / table.size(),
                (long long)eaten,
                (long long)ordinary.size(), (long long)changed, ordinary.isEmpty() ? 0.0 : 100.0 * changed / ordinary.size(),
                lines ? took.count() / lines : 0.0);
    for (const QString& text : keptShown) std::printf("  kept:    %s\n", qPrintable(text));
    for (const QString& text : eatenShown) std::printf("  eaten:   %s\n", qPrintable(text));
    for (const QString& text : changedShown) std::printf("  changed: %s\n", qPrintable(text));
}

QStringList linesOf(const QString& path, qsizetype limit) {
    QFile file(path);
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    while (!file.atEnd() && lines.size() < limit) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty()) lines << line;
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 3;
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++i]));
        else
            files << QString::fromLocal8Bit(argv[i]);
    }
    // Warm the compiled patterns.
    ShownText::logLine(QStringLiteral("api_key=warm"));
    const bool whole = costs(repeats);

    // Tuned on: these names, shapes and words.
    QRandomGenerator random(11);
    const std::vector<Name> names = {
        {QStringLiteral("password"), NameKind::Chosen},       {QStringLiteral("passwd"), NameKind::Chosen},
        {QStringLiteral("pass"), NameKind::Chosen},           {QStringLiteral("pwd"), NameKind::Chosen},
        {QStringLiteral("passphrase"), NameKind::Chosen},     {QStringLiteral("secret"), NameKind::Chosen},
        {QStringLiteral("client_secret"), NameKind::Chosen},  {QStringLiteral("DB_PASSWORD"), NameKind::Chosen},
        {QStringLiteral("credentials"), NameKind::Chosen},    {QStringLiteral("key"), NameKind::Generated},
        {QStringLiteral("api_key"), NameKind::Generated},     {QStringLiteral("apiKey"), NameKind::Generated},
        {QStringLiteral("x-api-key"), NameKind::Generated},   {QStringLiteral("OPENAI_API_KEY"), NameKind::Generated},
        {QStringLiteral("access_token"), NameKind::Generated}, {QStringLiteral("accessToken"), NameKind::Generated},
        {QStringLiteral("token"), NameKind::Generated},       {QStringLiteral("auth"), NameKind::Generated},
        {QStringLiteral("X-Auth-Token"), NameKind::Generated}, {QStringLiteral("signature"), NameKind::Generated},
        {QStringLiteral("sig"), NameKind::Generated},         {QStringLiteral("private_key"), NameKind::Generated},
        {QStringLiteral("sessionid"), NameKind::Generated},   {QStringLiteral("session_id"), NameKind::Generated},
        {QStringLiteral("JSESSIONID"), NameKind::Generated},  {QStringLiteral("session"), NameKind::Generated},
        {QStringLiteral("cookie"), NameKind::Generated},      {QStringLiteral("set-cookie"), NameKind::Generated},
        {QStringLiteral("Authorization"), NameKind::Generated},
    };
    const QStringList tunedWords = {QStringLiteral("harbour"), QStringLiteral("pencil"), QStringLiteral("sunset"),
                                    QStringLiteral("letmein"), QStringLiteral("dragon"), QStringLiteral("monkey"),
                                    QStringLiteral("model"),   QStringLiteral("whisper"), QStringLiteral("llama")};
    judge("tuned on", credentials(names, generatedValues(random), chosenValues(random, tunedWords), serviceKeys(random)),
          ordinaryTexts(random, tunedWords));

    // Held out: other names, other seeds, the dictionary's words.
    QRandomGenerator other(2027);
    const std::vector<Name> otherNames = {
        {QStringLiteral("proxy_password"), NameKind::Chosen},   {QStringLiteral("mysql_pwd"), NameKind::Chosen},
        {QStringLiteral("loginPassphrase"), NameKind::Chosen},  {QStringLiteral("aws_secret_access_key"), NameKind::Generated},
        {QStringLiteral("HUGGINGFACE_HUB_TOKEN"), NameKind::Generated}, {QStringLiteral("X-Goog-Api-Key"), NameKind::Generated},
        {QStringLiteral("githubToken"), NameKind::Generated},   {QStringLiteral("stripe_secret_key"), NameKind::Generated},
        {QStringLiteral("id_token"), NameKind::Generated},      {QStringLiteral("refresh-token"), NameKind::Generated},
        {QStringLiteral("PHPSESSID"), NameKind::Generated},     {QStringLiteral("csrftoken"), NameKind::Generated},
        {QStringLiteral("X-Amz-Signature"), NameKind::Generated}, {QStringLiteral("subscriptionKey"), NameKind::Generated},
        {QStringLiteral("sessionToken"), NameKind::Generated},
    };
    QStringList dictionary = linesOf(QStringLiteral("/usr/share/dict/words"), 200000);
    QStringList plainWords;
    for (const QString& word : dictionary)
        if (!word.contains(u'\'')) plainWords << word;
    const QStringList heldWords = plainWords.isEmpty() ? QStringList{QStringLiteral("lantern")} : plainWords;
    judge("held out", credentials(otherNames, generatedValues(other), chosenValues(other, heldWords), serviceKeys(other)),
          ordinaryTexts(other, heldWords));

    // Every dictionary word after the words that name a credential in prose.
    QStringList wordTexts;
    for (const QString& word : plainWords) {
        wordTexts << QStringLiteral("Bearer ") + word << QStringLiteral("Basic ") + word
                  << QStringLiteral("the key ") + word + QStringLiteral(" was not found")
                  << QStringLiteral("token: ") + word << QStringLiteral("session ") + word;
    }
    if (!wordTexts.isEmpty()) judge("dictionary words after Bearer, Basic, key, token, session", {}, wordTexts);

    for (const QString& file : files) {
        const QStringList lines = linesOf(file, 400000);
        judge(qPrintable(QStringLiteral("ordinary lines of ") + file), {}, lines);
    }
    return whole ? 0 : 1;
}
