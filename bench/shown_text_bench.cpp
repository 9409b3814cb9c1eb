// What the one cleaning of outside text costs, and how well it tells a
// credential from ordinary text, on far more than its tests show.
//
// Cost: the worst input a server or a tool could send, 64 KiB and 1 MiB
// shaped against each of its steps. Every log line, kept failure and quoted
// answer goes through it, so no input may take more than a few milliseconds
// at 64 KiB, and 1 MiB may take no more than its share: sixteen times, and
// up to four times that for caches and a busy machine, where a step that
// reads the rest of the text again from each of its starts shows as 256. Each input runs in a child process under a time limit, so a
// quadratic step is reported, not waited for. After the input comes a line
// with the characters the steps look for first (so none is skipped for want
// of them) and a credential: each row says whether it still went, since a
// step that gives up part way would leave it. Then the cost of a log line:
// the table's ordinary texts through the log's cleaning and through standard
// error, in CPU time a line.
//
// Judgement: the forms of shown_text_forms.txt, credentials of every kind
// and ordinary texts beside them (log lines, errors, paths, addresses,
// package names, counts, prose); a table of thousands of credentials, each
// kind of name in each quoting and encoding and each value shape, inside
// prose, and of ordinary texts built round the same words; the share of
// credentials left and of ordinary texts changed. Then held-out data that the
// cleaning was not tuned on: other names and value shapes, the words of
// /usr/share/dict/words after "Bearer", "Basic", "key" and "token", and the
// lines of any text files given (one ordinary text a line: package names,
// their summaries, changelogs).
//   build/release/bench/shown_text_bench [--repeats N] [--limit SECONDS] [--forms FILE] [--forms-only]
//                                        [--only TEXT] [ordinary-text files...]
// --forms-only judges shown_text_forms.txt and the files given alone, after
// the cost of a log line; --only TEXT measures the worst inputs whose names
// hold TEXT and nothing else.
// The exit status is 1 when a credential after an input stayed, an input
// took more than 25 ms at 64 KiB or ran out of time, or 1 MiB cost more than
// 64 times 64 KiB (or a millisecond).
#include "ConsoleStream.h"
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
#include <ctime>
#include <functional>
#include <map>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// `piece` again and again up to `size`, after `head`.
QString repeated(qsizetype size, const QString& head, const QString& piece) {
    QString text = head;
    text.reserve(size + piece.size());
    while (text.size() < size) text += piece;
    text.truncate(size);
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

QString base64Blob(qsizetype size) {
    QRandomGenerator random(7);
    return randomOf(random, kBase64, size);
}

struct Input {
    const char* name;
    QString text;
};

std::vector<Input> worstInputs(qsizetype n) {
    const QString a = QStringLiteral("a");
    auto r = [n](const char* head, const char* piece) {
        return repeated(n, QString::fromUtf8(head), QString::fromUtf8(piece));
    };
    return {
        {"one alphanumeric word", r("", "a1b2c3d4")},
        {"a-a-a-a", r("", "a-")},
        {"a.a_a-a", r("", "a.a_a-")},
        {"key= fragments", r("", "key=")},
        {"session=session=", r("", "session=")},
        {"session:session:", r("", "session:")},
        {"x_key x_key", r("", "x_key ")},
        {"key key key", r("", "key ")},
        {"--token --token", r("", "--token ")},
        {"api_key: \" fragments", r("", "api_key: \"")},
        {"session: \" fragments", r("", "session: \"a ")},
        {"quoted, never closed", r("password: \"", "a")},
        {"quoted stars, never closed", r("password: \"", "*")},
        {"escaped quote, never closed", r("\\\"api_key\\\":\\\"", "a\\")},
        {"doubly escaped fragments", r("", "{\\\\\\\"key\\\\\\\": \\\\\\\"")},
        {"backslashes before quotes", r("\"password\": \"", "\\\\\\\\\\\\\\\"a")},
        {"single quote, never closed", r("'secret': '", "a\\'")},
        {"URL-encoded JSON fragments", r("", "%22token%22%3A%22")},
        {"URL-encoded quote, never closed", r("%22token%22%3A%22", "a%5C")},
        {"<password> fragments", r("", "<password>")},
        {"<password>, never closed", r("<password>", "a")},
        {"&quot;key&quot; fragments", r("", "&quot;key&quot;: &quot;")},
        {"\\u0026 and \\n escapes", r("", "\\u0026\\n")},
        {"%HH escapes", r("", "%3D%22")},
        {"base64 blob", base64Blob(n)},
        {"Bearer base64", QStringLiteral("Bearer ") + base64Blob(n)},
        {"bearer bearer", r("", "bearer ")},
        {"Bearer letters", r("Bearer ", "abcd")},
        {"eyJ-eyJ", r("", "eyJ-")},
        {"eyJ.eyJ", r("", "eyJaaaaaaaa.")},
        {"a JWT's first part, then eyJ-eyJ", r("eyJaaaaaaaa.", "eyJ-")},
        {"sk-sk", r("", "sk- ")},
        {"sk- and a long body", r("sk-", "a1-")},
        {"a.a.a.a", r("", "a.")},
        {"a long name", r("", "aBc")},
        {"a://a://", r("", "a://")},
        {"a://a:b/a://a:b/", r("", "a://a:b/")},
        {"http://a:b/http://a:b/", r("", "http://a:b/")},
        {"a://a:a://a:", r("", "a://a:")},
        {"a://a:bc/ then @ at the end", r("", "a://a:bc/") + QStringLiteral("@h")},
        {"http://a:b", r("", "http://a:b ")},
        {"x://a:/ without @", r("x://a:", "/b")},
        {"x://a:80/ without @", r("x://a:80/", "b")},
        {"--a-b-c-", r("", "--a-b-c-")},
        {"--user a:", r("", "--user a:")},
        {"-u=-u=", r("", "-u=")},
        {"--user=--user=", r("", "--user=")},
        {"?key=&key=", r("", "?key=&")},
        {"Cookie: a", r("Cookie: ", "a")},
        {"password, then spaces", r("password", " ")},
        {"password a password a", r("", "password a1 ")},
        {"api key api key", r("", "api key ")},
        {"basic, then letters", r("basic ", "a")},
        {"private key, never ended", r("-----BEGIN RSA PRIVATE KEY-----\n", "MIIE\n")},
        {"BEGIN BEGIN", r("", "-----BEGIN ")},
        {"BEGIN PRIVATE KEY again and again", r("", "-----BEGIN PRIVATE KEY-----")},
        {"BEGIN PGP PRIVATE KEY BLOCK without a line", r("", "---- BEGIN PGP PRIVATE KEY BLOCK ")},
        {"a base64 PEM's start again and again", r("", "LS0tLS1CRUdJTi")},
        {"a base64 PEM's start, then base64", QStringLiteral("LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQo") + base64Blob(n)},
        {"AGE-SECRET-KEY-1", r("", "AGE-SECRET-KEY-1")},
        {"Private-Lines: 9 again and again", r("", "Private-Lines: 9\n")},
        {"mysql -p", r("", "mysql -p")},
        {"mysql, then -pa -pa", r("mysql ", "-pa ")},
        {"sshpass -p sshpass -p", r("", "sshpass -p ")},
        {"docker login -p", r("", "docker login -p ")},
        {"docker login, then -p -p", r("docker login ", "-p ")},
        {"-passin pass:", r("openssl ", "-passin pass:")},
        {"Authorization: Bot", r("", "Authorization: Bot ")},
        {"Authorization=Basic%20", r("", "Authorization=Basic%20")},
        {"Digest username=", r("Digest ", "username=\"a\", ")},
        {"Digest response=\", never closed", r("Digest response=\"", "a")},
        {"Bearer: Bearer:", r("", "Bearer: ")},
        {"{\"name\":\"token\",", r("", "{\"name\":\"token\",")},
        {"{\"name\":\"token\",\"value\": fragments", r("", "{\"name\":\"token\",\"value\":")},
        {"<add key=\"ApiKey\" again", r("", "<add key=\"ApiKey\" ")},
        {"<entry key=\"password\"> again", r("", "<entry key=\"password\">")},
        {"<password  again", r("", "<password ")},
        {"- name: TOKEN again", r("", "- name: TOKEN\n")},
        {"IDENTIFIED BY again", r("", "IDENTIFIED BY ")},
        {"IDENTIFIED WITH a BY again", r("", "IDENTIFIED WITH a BY ")},
        {"PASSWORD ', never closed", r("PASSWORD '", "a")},
        {"PASSWORD('PASSWORD('", r("", "PASSWORD('")},
        {"token:\\n again", r("", "token:\n")},
        {"token: |\\n, then lines", r("token: |\n", "  a1b2c3\n")},
        {"password:\\n  password:\\n", r("", "password:\n  ")},
        {"\\u0022 again", r("", "\\u0022")},
        {"{\\u0022token\\u0022:\\u0022 fragments", r("", "{\\u0022token\\u0022:\\u0022")},
        {"\\u0074oken again", r("", "\\u0074oken")},
        {"\\u0074\\u006f\\u006b\\u0065\\u006e again", r("", "\\u0074\\u006f\\u006b\\u0065\\u006e")},
        {"key- key-", r("", "key-")},
        {"secret_ secret_", r("", "secret_")},
        {"xoxd- xoxd-", r("", "xoxd-")},
        {"sid= sid=", r("", "sid=")},
        {"connect.sid=", r("", "connect.sid=")},
        {"X-Hub-Signature-256: ", r("", "X-Hub-Signature-256: ")},
        {"Passwort: contraseña=", r("", "Passwort: contraseña=")},
        {"full-width colons", r("password", "\uff1a")},
        {"no-break spaces", r("password:", "\u00a0")},
        {"dictation key: F9", r("", "dictation key: F9 ")},
        {"hot key: Ctrl+", r("hot key: ", "Ctrl+")},
        {"controls", r("", "\x1b[31m\n")},
        {"tag characters", r("", "\U000E0041")},
        {"dbPassWord= again", r("", "dbPassWord=")},
        {"full-width names", r("", "\uff30\uff21\uff33\uff33\uff37\uff2f\uff32\uff24\uff1d")},
        {"password: \u00ab, never closed", r("", "password: \u00aba ")},
        {"typeset quotes of every kind, never closed",
         r("", "password: \u00aba password: \u2039a password: \u201ea password: \u201ca password: \u2018a password: \u300ca ")},
        {"\u201cpassword\u201d: \u201c fragments", r("", "\u201cpassword\u201d: \u201c")},
        {"a web key's members", r("{\"kty\":\"oct\",", "\"k\":\"AyM1SysPpbyDfgZld3um\",\"d\":\"")},
        {"<wsse:Password  again", r("", "<wsse:Password ")},
        {"<a: again", r("", "<a:")},
        {"SET PASSWORD FOR again", r("", "SET PASSWORD FOR ")},
        {"SET PASSWORD FOR 'a'@'b' = ', never closed", r("SET PASSWORD FOR 'a'@'b' = '", "a")},
        {"API_TOKEN ?= again", r("", "API_TOKEN ?= ")},
        {"token <- again", r("", "token <- '")},
        {"**Password**: again", r("", "**Password**: ")},
        {"**API key:** again", r("", "**API key:** ")},
        {"__Password:__ again", r("", "__Password:__ ")},
        {"keytool, then -storepass again", r("keytool ", "-storepass a&b ")},
        {"ssh-keygen -N again", r("", "ssh-keygen -N ")},
        {"smbclient, then -U a% again", r("smbclient ", "-U a%")},
        {"xfreerdp /p: again", r("", "xfreerdp /p:")},
        {"http -a a: again", r("", "http -a a:")},
        {"sqlplus, then a/b@c again", r("sqlplus ", "a/b@c ")},
        {".pgpass lines", r("", "h:1:d:u:p\n")},
        {"h:1:d:u: on one line", r("", "h:1:d:u:")},
        {"colons", r("", ":")},
        {"?code= again", r("", "?code=a1b2c3d4&")},
        {"Slack's hooks again", r("", "hooks.slack.com/services/")},
        {"/IncomingWebhook/ again", r("", "/IncomingWebhook/")},
        {"a Discord webhook's start again", r("", "discord.com/api/webhooks/12345/")},
        {"a bot's path again", r("", "api.telegram.org/bot1:")},
        {"psk=\" again", r("", "psk=\"")},
        {"USER and PASS lines", r("", "USER a\nPASS b\n")},
        {"---> PASS again", r("", "---> PASS ")},
        {"a1 LOGIN lines", r("", "a1 LOGIN a b\n")},
        {"a1 LOGIN \", never closed", r("a1 LOGIN \"", "a")},
        {"AUTH PLAIN again", r("", "AUTH PLAIN ")},
        {"HRKU- again", r("", "HRKU-")},
        {"glc_ and base64", QStringLiteral("glc_") + base64Blob(n)},
        {"fm2_ parts", r("", "fm2_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,")},
        {"fm2_, then letters", r("fm2_", "A")},
        {".atlasv1. again", r("", "abcdefghijklmn.atlasv1.")},
        {"oauth: again", r("", "oauth:")},
        {"dp.st. again", r("", "dp.st.")},
        {".netrc entries again", r("", "machine a login b password ")},
        {"password password", r("", "password ")},
        {"Authorization: Bearer, folded again", r("", "Authorization: Bearer\n ")},
        {"Authorization: Bearer, continued again", r("", "Authorization: Bearer \\\n ")},
        {"X-Api-Key: continued again", r("", "X-Api-Key: \\\n")},
        {"${ never closed", r("password: ", "${")},
        {"password: ${a} again", r("", "password: ${a} ")},
        {"password: it's again", r("", "password: it's ")},
        {"password: it\u2019s again", r("", "password: it\u2019s ")},
        {"a folded block scalar's names again", r("", "auth:\n  token: >-\n")},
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

struct Costs {
    double clean = 0, log = 0, said = 0, quoted = 0;
    bool kept = false;
    bool finished = false;
    double worst() const { return std::max({clean, log, said, quoted}); }
};

// One input through every entry of the cleaning.
Costs cleaned(const QString& text, int repeats) {
    const QByteArray utf8 = text.toUtf8();
    QString clean, line, sentence, excerpt;
    Costs c;
    c.clean = bestMs([&] { return ShownText::withoutCredentials(text); }, repeats, clean);
    c.log = bestMs([&] { return ShownText::logLine(text); }, repeats, line);
    c.said = bestMs([&] { return ShownText::sentence(text, 400); }, repeats, sentence);
    // The excerpt reads 64 KiB: the credential past them is never shown.
    c.quoted = bestMs([&] { return ShownText::excerpt(utf8, 400); }, repeats, excerpt);
    c.kept = clean.contains(QStringLiteral("Mango72")) || line.contains(QStringLiteral("Mango72"));
    c.finished = true;
    return c;
}

// The same in a child process that is killed after `limit` seconds: a step
// that is quadratic on it never ends at 1 MiB. SHOWN_TEXT_BENCH_IN_PROCESS
// runs it in this process instead, for counting its instructions under
// callgrind (with --only, --toggle-collect on logLine, sentence and excerpt
// and --dump-after=ShownText::excerpt* give one count an input).
Costs measured(const QString& text, int repeats, int limit) {
    if (std::getenv("SHOWN_TEXT_BENCH_IN_PROCESS")) return cleaned(text, repeats);
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const Costs c = cleaned(text, repeats);
        [[maybe_unused]] const ssize_t wrote = ::write(ends[1], &c, sizeof c);
        ::_exit(0);
    }
    ::close(ends[1]);
    Costs c;
    pollfd wait{ends[0], POLLIN, 0};
    if (child > 0 && ::poll(&wait, 1, limit * 1000) == 1 && ::read(ends[0], &c, sizeof c) != ssize_t(sizeof c)) c = {};
    ::close(ends[0]);
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return c;
}

bool costs(int repeats, int limit, const QString& only) {
    const QString secret = QStringLiteral("\n@ . : / = %3d\n api_key=Mango72");
    constexpr qsizetype kSmall = 64 * 1024;
    constexpr qsizetype kLarge = 1024 * 1024;
    std::printf("%-44s %9s %9s %9s %9s %9s  %s\n", "input", "64K ms", "64K log", "1M ms", "1M log", "1M/64K",
                "credential after it");
    const std::vector<Input> small = worstInputs(kSmall);
    const std::vector<Input> large = worstInputs(kLarge);
    double worstSmall = 0, worstLarge = 0, worstRatio = 0;
    bool sound = true;
    for (size_t i = 0; i < small.size(); ++i) {
        if (!only.isEmpty() && !QString::fromUtf8(small[i].name).contains(only)) continue;
        const Costs s = measured(small[i].text + secret, repeats, limit);
        const Costs l = measured(large[i].text + secret, repeats, limit);
        // Below a millisecond at 64 KiB the ratio says more about caches than steps.
        const double ratio = s.finished && l.finished ? l.worst() / std::max(s.worst(), 1.0) : 0;
        const bool kept = s.kept || l.kept;
        const bool ok = s.finished && l.finished && !kept && s.worst() <= 25 && ratio <= 64;
        sound = sound && ok;
        if (s.finished) worstSmall = std::max(worstSmall, s.worst());
        if (l.finished) worstLarge = std::max(worstLarge, l.worst());
        worstRatio = std::max(worstRatio, ratio);
        auto shown = [limit](const Costs& c, double ms) {
            return c.finished ? QString::number(ms, 'f', 2) : QStringLiteral("> %1 s").arg(limit);
        };
        std::printf("%-44s %9s %9s %9s %9s %9s  %s%s\n", small[i].name, qPrintable(shown(s, s.clean)), qPrintable(shown(s, s.log)),
                    qPrintable(shown(l, l.clean)), qPrintable(shown(l, l.log)),
                    ratio > 0 ? qPrintable(QString::number(ratio, 'f', 1)) : "-",
                    !s.finished || !l.finished ? "unfinished" : kept ? "KEPT" : "removed", ok ? "" : "  <- over the bound");
        std::fflush(stdout);
    }
    std::printf("worst: %.2f ms at 64 KiB, %.2f ms at 1 MiB, 1 MiB costs %.1f times 64 KiB at most\n\n", worstSmall,
                worstLarge, worstRatio);
    return sound;
}

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What a line of the log and of standard error costs, in CPU time: ordinary
// texts, as nearly every line is.
void lineCosts(const QStringList& lines) {
    if (lines.isEmpty()) return;
    constexpr int kRounds = 200;
    qsizetype characters = 0;
    for (const QString& line : lines) characters += line.size();
    double start = cpuSeconds();
    for (int round = 0; round < kRounds; ++round)
        for (const QString& line : lines) ShownText::logLine(line);
    const double log = (cpuSeconds() - start) / (kRounds * double(lines.size()));
    std::FILE* null = std::fopen("/dev/null", "w");
    double stream = 0;
    if (null) {
        ConsoleStream errors(null, ConsoleStream::Lines::Log);
        QList<QByteArray> bytes;
        for (const QString& line : lines) bytes << (line + u'\n').toUtf8();
        start = cpuSeconds();
        for (int round = 0; round < kRounds; ++round)
            for (const QByteArray& line : bytes) errors.write(line);
        stream = (cpuSeconds() - start) / (kRounds * double(lines.size()));
        std::fclose(null);
    }
    std::printf("a log line (%lld ordinary texts, %lld characters on average): %.2f us of CPU in the cleaning, "
                "%.2f us to standard error\n\n",
                (long long)lines.size(), (long long)(characters / lines.size()), log * 1e6, stream * 1e6);
}

// ---- The forms of shown_text_forms.txt ---------------------------------

struct FormLine {
    QString section;
    bool credential;
    QString text;
    QStringList secrets;
    QString after;  // what follows the last secret, which stays
};

QString unmarked(QString text) {
    return text.replace(QChar(0x23CE), u'\n').replace(QChar(0x21E5), u'\t');
}

std::vector<FormLine> forms(const QString& path) {
    QFile file(path);
    std::vector<FormLine> table;
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("cannot read %s\n", qPrintable(path));
        return table;
    }
    QRandomGenerator random(31);
    const QStringList keys = {randomOf(random, kBase62, 32), randomOf(random, kHex, 40),
                              randomOf(random, kBase64, 42) + QStringLiteral("=="),
                              randomOf(random, "abcdefghijklmnopqrstuvwxyz0123456789", 20)};
    const QStringList passwords = {QStringLiteral("hunter2"), QStringLiteral("Tr0ub4dor&3"), QStringLiteral("S3cure-Pa55"),
                                   QStringLiteral("Winter2024!")};
    QString section;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        if (line.startsWith(QStringLiteral("## "))) section = line.mid(3);
        if (line.size() < 3 || line[1] != u' ' || (line[0] != u'K' && line[0] != u'O')) continue;
        const bool credential = line[0] == u'K';
        const QString pattern = unmarked(line.mid(2));
        const bool key = pattern.contains(QStringLiteral("{k}"));
        const QStringList& values = key ? keys : passwords;
        const int copies = key || pattern.contains(QStringLiteral("{p}")) ? 4 : 1;
        for (int copy = 0; copy < copies; ++copy) {
            QString text = pattern;
            text.replace(QStringLiteral("{k}"), values[copy]).replace(QStringLiteral("{p}"), values[copy]);
            FormLine form{section, credential, {}, {}, {}};
            for (qsizetype i = 0; i < text.size();) {
                const qsizetype open = text.indexOf(QChar(0x27E6), i);
                if (open < 0) {
                    form.after = text.mid(i);
                    form.text += form.after;
                    break;
                }
                const qsizetype close = text.indexOf(QChar(0x27E7), open);
                form.text += text.mid(i, open - i);
                form.secrets << text.mid(open + 1, close - open - 1);
                form.text += form.secrets.last();
                i = close + 1;
                form.after.clear();
            }
            table.push_back(form);
        }
    }
    return table;
}

// Per section: credentials kept, credentials whose following text was eaten,
// ordinary texts changed; each one kept or changed is shown.
void judgeForms(const std::vector<FormLine>& table) {
    struct Count {
        int credentials = 0, kept = 0, overreach = 0, ordinary = 0, eaten = 0;
    };
    std::map<QString, Count> sections;
    QStringList order;
    Count all;
    for (const FormLine& form : table) {
        if (!sections.count(form.section)) order << form.section;
        Count& count = sections[form.section];
        const QString line = ShownText::logLine(form.text);
        const QString sentence = ShownText::sentence(form.text, 100000);
        const QString shown = ShownText::escapedControls(form.text);
        if (form.credential) {
            ++count.credentials;
            const bool kept = std::any_of(form.secrets.begin(), form.secrets.end(), [&](const QString& secret) {
                return line.contains(ShownText::escapedControls(secret)) || sentence.contains(secret.simplified());
            });
            // A quote that closes the credential goes with a header's value.
            QString after = form.after;
            while (after.startsWith(u'"') || after.startsWith(u'\'')) after.remove(0, 1);
            after = after.trimmed();
            const bool overreach = !after.isEmpty() && !line.contains(ShownText::escapedControls(after));
            count.kept += kept ? 1 : 0;
            count.overreach += overreach ? 1 : 0;
            if (kept) std::printf("  kept:    %s\n           -> %s\n", qPrintable(shown), qPrintable(line));
            if (overreach) std::printf("  eaten after: %s\n           -> %s\n", qPrintable(shown), qPrintable(line));
        } else {
            ++count.ordinary;
            const bool changed = line != shown || sentence != form.text.simplified();
            count.eaten += changed ? 1 : 0;
            if (changed) std::printf("  changed: %s\n           -> %s\n", qPrintable(shown), qPrintable(line));
        }
    }
    std::printf("\n%-52s %11s %6s %12s %9s %7s\n", "forms of shown_text_forms.txt", "credentials", "kept", "eaten after",
                "ordinary", "eaten");
    for (const QString& section : order) {
        const Count& c = sections[section];
        std::printf("%-52s %11d %6d %12d %9d %7d\n", qPrintable(section), c.credentials, c.kept, c.overreach, c.ordinary, c.eaten);
        all.credentials += c.credentials;
        all.kept += c.kept;
        all.overreach += c.overreach;
        all.ordinary += c.ordinary;
        all.eaten += c.eaten;
    }
    std::printf("%-52s %11d %6d %12d %9d %7d\n\n", "all", all.credentials, all.kept, all.overreach, all.ordinary, all.eaten);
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
    int limit = 20;
    QString formsPath = QStringLiteral(QUILLORY_SHOWN_TEXT_FORMS);
    QStringList files;
    bool formsOnly = false;
    QString only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc)
            limit = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--forms") == 0 && i + 1 < argc)
            formsPath = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = QString::fromUtf8(argv[++i]);
        else if (std::strcmp(argv[i], "--forms-only") == 0)
            formsOnly = true;
        else
            files << QString::fromLocal8Bit(argv[i]);
    }
    // Warm the compiled patterns.
    ShownText::logLine(QStringLiteral("api_key=warm"));
    const std::vector<FormLine> table = forms(formsPath);
    QStringList ordinaryForms;
    for (const FormLine& form : table)
        if (!form.credential) ordinaryForms << form.text;
    if (only.isEmpty()) lineCosts(ordinaryForms);
    if (std::getenv("SHOWN_TEXT_BENCH_LINES_ONLY")) return 0;
    if (formsOnly) {
        judgeForms(table);
        for (const QString& file : files)
            judge(qPrintable(QStringLiteral("ordinary lines of ") + file), {}, linesOf(file, 400000));
        return 0;
    }
    const bool whole = costs(repeats, limit, only);
    if (!only.isEmpty()) return whole ? 0 : 1;
    judgeForms(table);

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
